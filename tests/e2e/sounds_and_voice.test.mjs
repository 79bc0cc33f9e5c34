// What the teacher hears and may answer without the keyboard, with only real
// parts (see spoken_rig.mjs). The program plays its sounds into a file (SDL's
// disk audio driver), where each cue is found by its pitch.
//
// The phone says a long sentence after 3 s of silence, then, 2 s later, a
// short word, then keeps 5 s of silence, over and over. The recogniser hears the
// sentence as one text and the short word as another: a score followed by a
// spoken command.
import assert from "node:assert/strict";
import { closeSync, existsSync, mkdtempSync, openSync, readSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { fortyNames as names, startRig } from "./spoken_rig.mjs";

const rowOf = (name) => names.indexOf(name) + 2;
const RATE = 22050; // the program's output rate
// The cues' pitches, as the program makes them.
const CUES = { written: 1320, waiting: 880, failed: 330 };

const out = mkdtempSync(join(tmpdir(), "quorvel-sounds-"));
const soundFile = join(out, "played.raw");
let rig, ui;

// The amplitude of `freq` in samples [from, from + n) (Goertzel), full scale 1.
function level(samples, from, n, freq) {
  const coeff = 2 * Math.cos((2 * Math.PI * freq) / RATE);
  let s1 = 0, s2 = 0;
  for (let i = from; i < from + n; i++) {
    const s0 = samples[i] / 32768 + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (2 * Math.sqrt(Math.max(s1 * s1 + s2 * s2 - coeff * s1 * s2, 0))) / n;
}

// Where the file ends now: what is played later is read from here. The file
// is made when the first run opens the output.
const played = () => (existsSync(soundFile) ? statSync(soundFile).size : 0);

// The cues played from byte `from` on, in order; a cue is one until 150 ms
// without any (the waiting cue's two tones are one).
function cuesSince(from) {
  const size = played() - from;
  const bytes = Buffer.alloc(size - (size % 2));
  const fd = openSync(soundFile, "r");
  readSync(fd, bytes, 0, bytes.length, from);
  closeSync(fd);
  const samples = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
  const window = Math.floor(RATE / 20);
  const heard = [];
  let last = null, quiet = 0;
  for (let at = 0; at + window <= samples.length; at += window) {
    let best = 0.02, cue = null;
    for (const [name, freq] of Object.entries(CUES)) {
      const l = level(samples, at, window, freq);
      if (l > best) [best, cue] = [l, name];
    }
    if (!cue) {
      if (++quiet >= 3) last = null;
      continue;
    }
    quiet = 0;
    if (cue !== last) heard.push(cue);
    last = cue;
  }
  return heard;
}

async function heardCues(from, expected) {
  let heard = [];
  for (let i = 0; i < 100; i++) {
    heard = cuesSince(from);
    if (heard.length >= expected.length) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.deepEqual(heard, expected);
}

const logged = (line) => ui.getByText(line, { exact: true }).first().waitFor({ timeout: 90000 });
const filled = async () => (await rig.cells("B")).filter(([, type]) => type !== "empty");

// A run that hears the phone's sentence from its start; resolves with where its sounds begin in the file.
async function startRun() {
  await rig.restartPhone();
  const from = played();
  await ui.getByRole("button", { name: "开始录入" }).click();
  return from;
}

before(async () => {
  rig = await startRig({
    tag: "sounds",
    names,
    heard: "张三九十五",
    heardShort: "撤销",
    sentence: "张三，九十五分，王五，八十分",
    silence: [3, 2],
    // The short answer's sound lasts 0.6 s: "二" alone has 0.26 s, barely above the detector's 0.2 s least
    // speech, and a busy machine's browser lost it from its fake microphone.
    answer: ["第二", 5],
    programEnv: { SDL_AUDIODRIVER: "disk", SDL_DISKAUDIOFILE: soundFile },
  });
  ui = rig.ui;
});

after(async () => {
  await rig?.close();
  rmSync(out, { recursive: true, force: true });
});

test("a spoken score sounds the written cue, and a spoken 撤销 takes it back with its own", async () => {
  const from = await startRun();
  await logged(`张三 → B${rowOf("张三")} = 95`);
  await logged(`已撤销：张三 → B${rowOf("张三")} 已清空`);
  await rig.stop();
  assert.deepEqual(await filled(), []);
  // The undo sounds like a write: what is in the cells changed as asked.
  await heardCues(from, ["written", "written"]);
  await rig.shot("undone");
});

test("a name on two rows sounds the waiting cue, and a spoken 第二个 picks the second row", async () => {
  await rig.hear("王芳八十八", "第二个");
  const from = await startRun();
  await ui.getByRole("region", { name: "待确认" }).waitFor({ timeout: 90000 });
  await rig.shot("asked");
  await logged("已确认：王芳（第 31 行） 88");
  await rig.stop();
  assert.deepEqual(await filled(), [[31, "number", 88]]);
  await heardCues(from, ["waiting", "written"]);
});

test("a failed write sounds the failed cue", async () => {
  await rig.hear("张三九十五", "张三九十五");
  const before = (await filled()).length;
  const from = await startRun();
  // The teacher retypes the name in 张三's row once the run has read the roster: the write no longer finds him.
  // The count starts from the marks already in the column.
  await ui.getByRole("button", { name: `已录入 ${before} / ${names.length}` }).waitFor({ timeout: 30000 });
  await rig.setCell(`A${rowOf("张三")}`, "张小三");
  await ui.getByText(new RegExp(`^写入单元格 B${rowOf("张三")} 失败: 「张三」已不在`)).first().waitFor({ timeout: 90000 });
  await rig.stop();
  await rig.setCell(`A${rowOf("张三")}`, "张三");
  assert.deepEqual(await filled(), [[31, "number", 88]]);
  assert.equal(cuesSince(from)[0], "failed");
});

test("with no question waiting a choice is answered so, and 九十 stays a score", async () => {
  await rig.hear("九十", "第二个");
  await rig.restartPhone();
  await ui.getByRole("button", { name: "开始录入" }).click();
  await logged("语音未能识别出姓名: 九十");
  await logged("没有待确认的问题");
  await rig.stop();
  assert.equal(await ui.getByRole("region", { name: "待确认" }).count(), 0);
  assert.deepEqual(await filled(), [[31, "number", 88]]);
});
