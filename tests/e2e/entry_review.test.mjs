// The review of a run, with only real parts (see spoken_rig.mjs): a spoken
// score goes into an empty cell and is counted; the next run counts it from
// the start; a different score for the same cell is asked about and answered
// both ways; the undo after the stop puts the first value back into Calc; the day's journal file keeps it all; and the about screen
// hands the journal folder to the desktop's opener.
//
// The phone plays its sentence after 3 s of silence and then keeps 5 s of
// silence, over and over: a run started right after the phone picked up gets
// the whole sentence, and the next one comes some 9 s later, long after the
// steps that must be done before it.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { startRig } from "./spoken_rig.mjs";

const names = ["赵一鸣", "钱多多", "张三", "李雷", "王芳"]; // rows 2 to 6
const othersMissing = "赵一鸣（第 2 行）、钱多多（第 3 行）、李雷（第 5 行）、王芳（第 6 行）";

// An xdg-open of our own, first in the program's PATH: it notes what it was asked to open.
const opener = mkdtempSync(join(tmpdir(), "quorvel-opener-"));
writeFileSync(join(opener, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${join(opener, "opened.txt")}'\n`);
chmodSync(join(opener, "xdg-open"), 0o755);

let rig, ui;

const question = () => ui.getByRole("region", { name: "待确认" });
const counted = (n) => ui.getByRole("button", { name: `已录入 ${n} / ${names.length}` }).waitFor({ timeout: 30000 });
const logged = (line) => ui.getByText(line, { exact: true }).first().waitFor({ timeout: 90000 });
const filled = async () => (await rig.cells("B")).filter(([, type]) => type !== "empty");

// A run that hears the phone's sentence from its start.
async function startRun() {
  await rig.restartPhone();
  await ui.getByRole("button", { name: "开始录入" }).click();
}

before(async () => {
  rig = await startRig({
    tag: "review",
    names,
    heard: "张三九十五",
    silence: [3, 5],
    programEnv: { PATH: `${opener}:${process.env.PATH}` },
  });
  ui = rig.ui;
});

after(async () => {
  await rig?.close();
  rmSync(opener, { recursive: true, force: true });
});

test("a spoken score goes into its empty cell and is counted; the count lists who is missing", async () => {
  await startRun();
  // The empty column's 0 is not waited for: under load the sentence may be written before the
  // count is first shown. The count starting from the sheet is the next test's.
  // Beside the count, and once in the log.
  await ui.getByTitle("本次录入写入的工作簿和工作表").filter({ hasText: "录入到：class.fods › 一班" }).waitFor({ timeout: 30000 });
  await logged("录入到：class.fods › 一班");
  await rig.shot("started");
  await logged("张三 → B4 = 95");
  await counted(1);
  await ui.getByRole("button", { name: "已录入 1 / 5" }).click();
  await logged(`未录入：${othersMissing}`);
  await rig.shot("written");
  await rig.stop();
  await logged(`本次未录入：${othersMissing}`);
  assert.deepEqual(await filled(), [[4, "number", 95]]);
});

test("the next run counts the 95 already there; a different score for that cell is asked about: Esc keeps 95, 改写 puts 70", async () => {
  await rig.hear("张三七十");
  await startRun();
  await counted(1);
  await question().getByText("张三 B4 已有 95，改为 70？").waitFor({ timeout: 90000 });
  await rig.shot("asked");
  await ui.keyboard.press("Escape");
  await logged("未改写，保留原值：张三 95");
  await counted(1);
  assert.deepEqual(await filled(), [[4, "number", 95]]);

  // The sentence comes round again, and the teacher takes the new score.
  await question().getByText("张三 B4 已有 95，改为 70？").waitFor({ timeout: 90000 });
  await question().getByRole("button", { name: /改写/ }).click();
  await logged("张三 → B4 = 70（原为 95）");
  await counted(1);
  assert.deepEqual(await filled(), [[4, "number", 70]]);
  await rig.shot("replaced");
});

test("撤销 after 停止录入 still puts the first score back into Calc", async () => {
  await rig.stop();
  await ui.getByRole("button", { name: "撤销" }).click();
  await logged("已撤销：张三 → B4 恢复为 95");
  assert.deepEqual(await filled(), [[4, "number", 95]]);
  await rig.shot("undone");
});

test("the day's journal file holds both writes and the undo; the about screen opens its folder", async () => {
  const folder = join(rig.dir, "home", "data", "quorvel", "journal");
  const header = "时间,姓名,行,单元格,原值,新值,操作,工作簿,工作表\r\n";
  // One file a day: a test run across midnight has two.
  const lines = readdirSync(folder).sort().flatMap((file) => {
    assert.match(file, /^录入记录-\d{4}-\d{2}-\d{2}\.csv$/);
    const bytes = readFileSync(join(folder, file));
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf], file);
    const text = bytes.subarray(3).toString("utf8");
    assert.ok(text.startsWith(header), text);
    assert.ok(text.endsWith("\r\n"), text);
    return text.slice(header.length, -2).split("\r\n");
  });
  for (const line of lines) assert.match(line, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},/);
  assert.deepEqual(lines.map((line) => line.slice(20)), [
    "张三,4,B4,,95,写入,class.fods,一班",
    "张三,4,B4,95,70,写入,class.fods,一班",
    "张三,4,B4,70,95,撤销,class.fods,一班",
  ]);

  await ui.getByRole("button", { name: "关于" }).click();
  await ui.getByText("打开录入记录文件夹").click();
  const opened = join(opener, "opened.txt");
  for (let i = 0; i < 100 && !existsSync(opened); i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(readFileSync(opened, "utf8"), `${folder}\n`);
  await rig.shot("about");
});
