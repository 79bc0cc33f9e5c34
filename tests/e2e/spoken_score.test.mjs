// A spoken score lands in the teacher's sheet, with only real parts (see
// spoken_rig.mjs): Calc, the program in browser mode, the phone page and the
// program's own page.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { startRig } from "./spoken_rig.mjs";

// Forty names from row 2: 王芳 twice (rows 12 and 31), 李明 and 黎明 sound the same (rows 20 and 21).
const names = [
  "赵一鸣", "钱多多", "孙悦", "李雷", "周杰", "张三", "吴磊", "郑爽", "冯巩", "陈晨",
  "王芳", "褚明", "卫青", "蒋欣", "沈腾", "韩雪", "杨幂", "朱丹", "李明", "黎明",
  "秦岚", "尤勇", "许晴", "何炅", "吕布", "施瓦", "孔明", "曹操", "严宽", "王芳",
  "金星", "魏巍", "陶喆", "姜文", "戚薇", "谢娜", "邹市", "喻恩", "柏林", "水原",
];
const rowOf = (name) => names.indexOf(name) + 2;

let rig, ui;

async function capture(untilLogLine) {
  await ui.getByRole("button", { name: "开始录入" }).click();
  await ui.getByText(untilLogLine).first().waitFor({ timeout: 90000 });
}

before(async () => {
  rig = await startRig({ tag: "spoken", names, heard: "张三九十五" });
  ui = rig.ui;
});

after(() => rig?.close());

test("a spoken name and score are written into that name's row, and nowhere else", async () => {
  await rig.shot("ready");
  await capture("张三 95");
  await rig.shot("written");
  await rig.stop();
  const written = (await rig.cells("B")).filter(([, type]) => type !== "empty");
  assert.deepEqual(written, [[rowOf("张三"), "number", 95]]);
});

test("in symbol mode the check mark goes into the symbol column", async () => {
  await ui.getByRole("tab", { name: "录入符号" }).click();
  await capture(/^张三$/);
  await rig.shot("symbol");
  await rig.stop();
  const written = (await rig.cells("C")).filter(([, type]) => type !== "empty");
  assert.deepEqual(written, [[rowOf("张三"), "text", "✔️"]]);
});

test("a name on two rows waits for the teacher, who picks the second", async () => {
  await rig.hear("王芳八十八");
  await ui.getByRole("tab", { name: "录入成绩" }).click();
  await ui.getByRole("button", { name: "开始录入" }).click();
  await ui.getByRole("region", { name: "待确认" }).waitFor({ timeout: 90000 });
  await rig.shot("chooser");
  await ui.keyboard.press("2");
  await ui.getByText("已确认：王芳（第 31 行） 88").first().waitFor({ timeout: 30000 });
  await rig.shot("chosen");
  await rig.stop();
  const written = (await rig.cells("B")).filter(([, type]) => type !== "empty");
  assert.deepEqual(written, [[rowOf("张三"), "number", 95], [31, "number", 88]]);
});
