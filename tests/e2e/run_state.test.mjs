// The run is the program's, the page only shows it (see spoken_rig.mjs for the
// real parts): a click on the other mode's tab cannot change a mark, a question
// outlives a reload and is the same in a second tab, one answer writes once,
// and a mark is written while no page is open at all.
//
// The phone says its sentence 3 s after it picks up and then stays silent for a
// minute, so that each run started right after the phone picked up hears it
// once (the run's start, with engines to load, takes under 3 s).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { fortyNames as names, startRig } from "./spoken_rig.mjs";

const rowOf = (name) => names.indexOf(name) + 2;

let rig, ui;

const question = (page) => page.getByRole("region", { name: "待确认" });
const logged = (page, line) => page.getByText(line, { exact: true }).first().waitFor({ timeout: 90000 });
const filled = async (column) => (await rig.cells(column)).filter(([, type]) => type !== "empty");

async function startRun() {
  await rig.restartPhone();
  await ui.getByRole("button", { name: "开始录入" }).click();
}

before(async () => {
  rig = await startRig({ tag: "runstate", names, heard: "周杰八十八", sentence: "周杰八十八", silence: [3, 60] });
  ui = rig.ui;
});

after(() => rig?.close());

test("during a run the mode cannot change, and the run's mode makes the value", async () => {
  await startRun();
  await ui.getByRole("button", { name: "停止录入" }).and(ui.locator(":enabled")).waitFor({ timeout: 30000 });
  assert.equal(await ui.getByRole("tab", { name: "录入符号" }).isDisabled(), true);
  // A page that sends the change anyway is refused.
  const settings = await rig.call("LoadConfig");
  await assert.rejects(rig.call("SaveConfig", [{ ...settings, inputMode: "symbol" }]), /录入模式/);
  await logged(ui, `周杰 → B${rowOf("周杰")} = 88`);
  await rig.stop();
  assert.deepEqual(await filled("B"), [[rowOf("周杰"), "number", 88]]);
  assert.deepEqual(await filled("C"), []);
});

test("a question outlives a reload and shows in a second tab; the first answer writes once", async () => {
  await rig.hear("王芳九十");
  await startRun();
  await question(ui).getByText("「王芳」→ 90 写哪一位？").waitFor({ timeout: 90000 });
  await ui.reload();
  await question(ui).getByText("「王芳」→ 90 写哪一位？").waitFor({ timeout: 30000 });
  const second = await ui.context().newPage();
  await second.goto(ui.url());
  await question(second).getByText("「王芳」→ 90 写哪一位？").waitFor({ timeout: 30000 });
  await rig.shot("asked-after-reload");

  const asked = (await second.evaluate(() => window.quorvel.call("GetRunState", []))).questions[0];
  await ui.keyboard.press("2");
  await logged(ui, "王芳 → B31 = 90");
  // The other tab's late click finds the question answered, and writes nothing.
  await assert.rejects(second.evaluate((id) => window.quorvel.call("AnswerQuestion", [id, 1]), asked.id), /已经回答过了/);
  await second.getByText("王芳 → B31 = 90", { exact: true }).first().waitFor({ timeout: 30000 });
  await second.close();
  await rig.stop();
  assert.deepEqual(await filled("B"), [[rowOf("周杰"), "number", 88], [31, "number", 90]]);
  assert.equal(await ui.getByText("王芳 → B31 = 90", { exact: true }).count(), 1);
});

test("with no page open a spoken mark is still written, and the page shows it when it opens", async () => {
  await rig.hear("张三七十");
  const url = ui.url();
  await startRun();
  await ui.getByRole("button", { name: "停止录入" }).and(ui.locator(":enabled")).waitFor({ timeout: 30000 });
  await ui.goto("about:blank");
  for (let i = 0; i < 900 && (await filled("B")).length < 3; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(await filled("B"), [[rowOf("周杰"), "number", 88], [rowOf("张三"), "number", 70], [31, "number", 90]]);
  await ui.goto(url);
  await ui.getByRole("button", { name: `已录入 3 / ${names.length}` }).waitFor({ timeout: 30000 });
  await rig.shot("page-back");
  await rig.stop();
});
