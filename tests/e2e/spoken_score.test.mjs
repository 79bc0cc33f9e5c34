// A spoken score lands in the teacher's sheet, with only real parts (see
// spoken_rig.mjs): Calc, the program in browser mode, the phone page and the
// program's own page.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { fortyNames as names, startRig } from "./spoken_rig.mjs";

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
  await capture(`张三 → B${rowOf("张三")} = 95`);
  await rig.shot("written");
  await rig.stop();
  const written = (await rig.cells("B")).filter(([, type]) => type !== "empty");
  assert.deepEqual(written, [[rowOf("张三"), "number", 95]]);
});

test("in symbol mode the check mark goes into the symbol column", async () => {
  await ui.getByRole("tab", { name: "录入符号" }).click();
  await capture(`张三 → C${rowOf("张三")} = ✔️`);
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
