// A spoken score lands in the teacher's sheet, with only real parts: a headless
// LibreOffice Calc with a class sheet, the program in browser mode with the
// real voice detector and a synthetic recogniser, and headless Chromium with
// two pages: the phone page (its microphone plays a recorded sentence) and the
// program's own page. Every connection goes to 127.0.0.1.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import { chromium } from "playwright-core";

const { QUORVEL_EXE, CALC_HOST, SILERO_MODEL, MODEL_SCRIPT } = process.env;
const artefacts = process.env.ARTIFACTS_DIR || tmpdir();
const dir = mkdtempSync(join(tmpdir(), "quorvel-spoken-e2e-"));
const app = join(dir, "app");

// Forty names from row 2: 王芳 twice (rows 12 and 31), 李明 and 黎明 sound the same (rows 20 and 21).
const names = [
  "赵一鸣", "钱多多", "孙悦", "李雷", "周杰", "张三", "吴磊", "郑爽", "冯巩", "陈晨",
  "王芳", "褚明", "卫青", "蒋欣", "沈腾", "韩雪", "杨幂", "朱丹", "李明", "黎明",
  "秦岚", "尤勇", "许晴", "何炅", "吕布", "施瓦", "孔明", "曹操", "严宽", "王芳",
  "金星", "魏巍", "陶喆", "姜文", "戚薇", "谢娜", "邹市", "喻恩", "柏林", "水原",
];
const rowOf = (name) => names.indexOf(name) + 2;
const lastRow = names.length + 1;

let calc, calcLines, program, browser, ui, phone;

function lines(stream) {
  const queue = [];
  const waiting = [];
  createInterface({ input: stream }).on("line", (l) => (waiting.length ? waiting.shift()(l) : queue.push(l)));
  return () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r)));
}

async function cells(column) {
  calc.stdin.write(`cells ${column} 2 ${lastRow}\n`);
  return JSON.parse(await calcLines());
}

function makeModel(text) {
  execFileSync("/usr/bin/python3", [MODEL_SCRIPT, app, text]);
}

function writeConfig() {
  writeFileSync(join(app, "config.json"), JSON.stringify({
    inputMode: "score",
    audioInput: "phone",
    scoreMode: { nameCol: "A", startRow: 2, targetCol: "B" },
    symbolMode: { nameCol: "A", startRow: 2, targetCol: "C", symbol: "✔️" },
    sensitivity: 50,
  }, null, 2));
}

function install() {
  mkdirSync(app);
  const from = dirname(QUORVEL_EXE);
  for (const name of readdirSync(from)) {
    if (name === "quorvel" || name.endsWith(".so")) copyFileSync(join(from, name), join(app, name));
  }
  copyFileSync(SILERO_MODEL, join(app, "silero_vad.onnx"));
  makeModel("张三九十五");
  writeConfig();
}

function speech() {
  const raw = join(dir, "raw.wav");
  const wav = join(dir, "speech.wav");
  execFileSync("espeak-ng", ["-v", "cmn", "-s", "150", "-w", raw, "张三九十五"]);
  execFileSync("sox", [raw, "-r", "16000", "-c", "1", "-b", "16", wav, "pad", "1.0", "1.5", "gain", "-n", "-3"]);
  return wav;
}

function startProgram() {
  const home = join(dir, "home");
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache") };
  delete env.DISPLAY;
  delete env.LOCALAPPDATA;
  program = spawn(join(app, "quorvel"), ["--ui=browser", "--no-open"], { env, stdio: ["ignore", "pipe", "pipe"] });
  program.stderr.resume();
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("the program printed no address: " + out)), 30000);
    program.stdout.on("data", (chunk) => {
      out += chunk;
      const m = out.match(/(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
  });
}

const call = (name, args = []) => ui.evaluate(([n, a]) => window.quorvel.call(n, a), [name, args]);
let shots = 0;
const shot = (name) => ui.screenshot({ path: join(artefacts, `spoken-${++shots}-${name}.png`) });

async function capture(untilLogLine) {
  await ui.getByRole("button", { name: "开始录入" }).click();
  await ui.getByText(untilLogLine).first().waitFor({ timeout: 90000 });
}

async function stop() {
  await ui.getByRole("button", { name: "停止录入" }).click();
  await ui.getByRole("button", { name: "开始录入" }).and(ui.locator(":enabled")).waitFor({ timeout: 30000 });
}

before(async () => {
  install();
  mkdirSync(join(dir, "calc"));
  writeFileSync(join(dir, "names.txt"), names.join("\n") + "\n");
  calc = spawn(CALC_HOST, [join(dir, "calc"), join(dir, "names.txt")], {
    env: { ...process.env, TMPDIR: join(dir, "calc") },
    stdio: ["pipe", "pipe", "inherit"],
  });
  calcLines = lines(calc.stdout);
  assert.equal(await calcLines(), "ready");

  const url = await startProgram();
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--use-fake-ui-for-media-stream",
      "--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${speech()}`,
      "--ignore-certificate-errors"],
  });
  const context = await browser.newContext({ viewport: { width: 960, height: 600 }, ignoreHTTPSErrors: true });
  ui = await context.newPage();
  await ui.goto(url);
  await ui.getByRole("button", { name: "开始录入" }).waitFor();

  // The phone opens the server's address, at the loopback address.
  let info;
  for (let i = 0; i < 50 && !(info && info.running); i++) {
    info = await call("GetPhoneMicInfo");
    if (!info.running) await new Promise((r) => setTimeout(r, 200));
  }
  assert.ok(info.running, JSON.stringify(info));
  const phoneUrl = new URL(info.url);
  phoneUrl.hostname = "127.0.0.1";
  phone = await context.newPage();
  await phone.goto(phoneUrl.toString());
  await phone.click("#toggle");  // "开始拾音"
  await phone.getByText("已连接，正在推流").waitFor({ timeout: 30000 });
});

after(async () => {
  await browser?.close();
  if (program && program.exitCode === null) program.kill("SIGKILL");
  calc?.stdin.end();
  await new Promise((r) => (calc && calc.exitCode === null ? calc.on("exit", r) : r()));
  rmSync(dir, { recursive: true, force: true });
});

test("a spoken name and score are written into that name's row, and nowhere else", async () => {
  await shot("ready");
  await capture("张三 95");
  await shot("written");
  await stop();
  const written = (await cells("B")).filter(([, type]) => type !== "empty");
  assert.deepEqual(written, [[rowOf("张三"), "number", 95]]);
});

test("in symbol mode the check mark goes into the symbol column", async () => {
  await ui.getByRole("tab", { name: "录入符号" }).click();
  await capture(/^张三$/);
  await shot("symbol");
  await stop();
  const written = (await cells("C")).filter(([, type]) => type !== "empty");
  assert.deepEqual(written, [[rowOf("张三"), "text", "✔️"]]);
});

test("a name on two rows waits for the teacher, who picks the second", async () => {
  await call("ReleaseEngines");
  makeModel("王芳八十八");
  await ui.getByRole("tab", { name: "录入成绩" }).click();
  await ui.getByRole("button", { name: "开始录入" }).click();
  await ui.getByRole("region", { name: "待确认" }).waitFor({ timeout: 90000 });
  await shot("chooser");
  await ui.keyboard.press("2");
  await ui.getByText("已确认：王芳（第 31 行） 88").first().waitFor({ timeout: 30000 });
  await shot("chosen");
  await stop();
  const written = (await cells("B")).filter(([, type]) => type !== "empty");
  assert.deepEqual(written, [[rowOf("张三"), "number", 95], [31, "number", 88]]);
});
