// What the spoken end-to-end tests run on, with only real parts: a headless
// LibreOffice Calc with a class sheet, the program in browser mode with the
// real voice detector and a synthetic recogniser, and headless Chromium with
// two pages: the phone page (its microphone plays a recorded sentence, over
// and over) and the program's own page. Every connection goes to 127.0.0.1.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { createInterface } from "node:readline";

import { chromium } from "playwright-core";

import { programPorts } from "./ports.mjs";

const { QUORVEL_EXE, CALC_HOST, SILERO_MODEL, MODEL_SCRIPT } = process.env;
const artefacts = process.env.ARTIFACTS_DIR || tmpdir();

// Forty names from row 2: 王芳 twice (rows 12 and 31), 李明 and 黎明 sound the same (rows 20 and 21).
export const fortyNames = [
  "赵一鸣", "钱多多", "孙悦", "李雷", "周杰", "张三", "吴磊", "郑爽", "冯巩", "陈晨",
  "王芳", "褚明", "卫青", "蒋欣", "沈腾", "韩雪", "杨幂", "朱丹", "李明", "黎明",
  "秦岚", "尤勇", "许晴", "何炅", "吕布", "施瓦", "孔明", "曹操", "严宽", "王芳",
  "金星", "魏巍", "陶喆", "姜文", "戚薇", "谢娜", "邹市", "喻恩", "柏林", "水原",
];

function lines(stream) {
  const queue = [];
  const waiting = [];
  createInterface({ input: stream }).on("line", (l) => (waiting.length ? waiting.shift()(l) : queue.push(l)));
  return () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r)));
}

// Utterances shorter than this many feature frames (60 ms each: 1.8 s with the
// 200 ms put before each) are short answers; a sentence must be longer.
const SHORT_FRAMES = 30;

// The recogniser hears `text` in any utterance, whatever was said; with
// `shortText`, a short utterance is heard as that instead.
export function makeModel(app, text, shortText) {
  const short = shortText ? [shortText, String(SHORT_FRAMES)] : [];
  execFileSync("/usr/bin/python3", [MODEL_SCRIPT, app, text, ...short]);
}

function install(app, heard, heardShort) {
  mkdirSync(app);
  const from = dirname(QUORVEL_EXE);
  for (const name of readdirSync(from)) {
    if (name === "quorvel" || name.endsWith(".so")) copyFileSync(join(from, name), join(app, name));
  }
  copyFileSync(SILERO_MODEL, join(app, "silero_vad.onnx"));
  makeModel(app, heard, heardShort);
  writePhoneConfig(app);
}

// Settings for a run from the phone: scores into B, check marks into C, names in A from row 2.
export function writePhoneConfig(app) {
  writeFileSync(join(app, "config.json"), JSON.stringify({
    inputMode: "score",
    audioInput: "phone",
    scoreMode: { nameCol: "A", startRow: 2, targetCol: "B" },
    symbolMode: { nameCol: "A", startRow: 2, targetCol: "C", symbol: "✔️" },
    sensitivity: 50,
  }, null, 2));
}

// The sentence spoken by espeak-ng, with `silence` seconds before and after it;
// with `answer` ([word, seconds]), that word follows, then that much silence.
export function recording(dir, sentence, [before, after], answer) {
  const speak = (text, [pre, post], name) => {
    const raw = join(dir, `raw-${name}.wav`);
    const wav = join(dir, `${name}.wav`);
    execFileSync("espeak-ng", ["-v", "cmn", "-s", "150", "-w", raw, text]);
    execFileSync("sox", [raw, "-r", "16000", "-c", "1", "-b", "16", wav, "pad", String(pre), String(post), "gain", "-n", "-3"]);
    return wav;
  };
  const wav = speak(sentence, [before, after], "speech");
  if (!answer) return wav;
  const both = join(dir, "speech-and-answer.wav");
  execFileSync("sox", [wav, speak(answer[0], [0, answer[1]], "answer"), both]);
  return both;
}

async function startProgram(dir, app, extraEnv) {
  const home = join(dir, "home");
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"),
    ...(await programPorts()), ...extraEnv };
  delete env.DISPLAY;
  delete env.LOCALAPPDATA;
  const program = spawn(join(app, "quorvel"), ["--ui=browser", "--no-open"], { env, stdio: ["ignore", "pipe", "pipe"] });
  program.stderr.resume();
  return pageAddress(program).then((url) => ({ program, url }));
}

// The address of the program's page, which browser mode prints once it serves it.
export function pageAddress(program, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("the program printed no address: " + out)), timeoutMs);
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

// Headless Chromium with the program's page at `url` and the phone page, whose
// microphone plays `wav` over and over, picking up sound. The pages are ready
// once this resolves; the caller closes `browser`, also when this fails.
export async function openPages(url, wav, onBrowser) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--use-fake-ui-for-media-stream",
      "--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${wav}`,
      "--ignore-certificate-errors"],
  });
  onBrowser(browser);
  const context = await browser.newContext({ viewport: { width: 960, height: 600 }, ignoreHTTPSErrors: true });
  const ui = await context.newPage();
  await ui.goto(url);
  await ui.getByRole("button", { name: "开始录入" }).waitFor({ timeout: 30000 });
  const call = (name, args = []) => ui.evaluate(([n, a]) => window.quorvel.call(n, a), [name, args]);

  // The phone opens the server's address, at the loopback address.
  let info;
  for (let i = 0; i < 50 && !(info && info.running); i++) {
    info = await call("GetPhoneMicInfo");
    if (!info.running) await new Promise((r) => setTimeout(r, 200));
  }
  assert.ok(info.running, JSON.stringify(info));
  const phoneUrl = new URL(info.url);
  phoneUrl.hostname = "127.0.0.1";
  const phone = await context.newPage();
  await phone.goto(phoneUrl.toString());
  // Connected: waiting for a run ("已连接，等待电脑开始录入") or streaming into one ("已连接，正在推流").
  const connected = () => phone.getByText(/^已连接，/).waitFor({ timeout: 30000 });
  await phone.click("#toggle"); // "开始拾音"
  await connected();

  let shots = 0;
  return {
    ui,
    phone,
    call,
    // Taken once the log shows its newest line: it scrolls there smoothly.
    // Named `<tag>-<n>-<name>.png`.
    async shot(tag, name) {
      await ui.waitForFunction(() => {
        const log = document.querySelector("[data-testid=log]");
        return !log || log.scrollTop + log.clientHeight >= log.scrollHeight - 1;
      }, null, { timeout: 5000 });
      await ui.screenshot({ path: join(artefacts, `${tag}-${++shots}-${name}.png`) });
    },
    // The phone stops and picks up again, so that its sentence starts afresh.
    async restartPhone() {
      await phone.click("#toggle"); // "停止拾音"
      await phone.click("#toggle");
      await connected();
    },
    async stop() {
      await ui.getByRole("button", { name: "停止录入" }).click();
      await ui.getByRole("button", { name: "开始录入" }).and(ui.locator(":enabled")).waitFor({ timeout: 30000 });
    },
  };
}

// Starts everything. `names` go to column A from row 2; the recogniser hears
// `heard` (`heardShort` in a short utterance); the phone plays `sentence`
// between the two `silence` lengths, then `answer` when given (see recording);
// `programEnv` is added to the program's environment. Screenshots are named
// `<tag>-<n>-<name>.png`. What was started is ended by close(), or here when
// the start fails.
export async function startRig({ tag, names, heard, heardShort, sentence = "张三九十五", silence = [1.0, 1.5], answer,
  programEnv = {} }) {
  const dir = mkdtempSync(join(tmpdir(), `quorvel-${tag}-e2e-`));
  const app = join(dir, "app");
  const lastRow = names.length + 1;
  let calc, calcLines, program, browser, pages;

  async function close() {
    await browser?.close();
    if (program && program.exitCode === null) program.kill("SIGKILL");
    calc?.stdin.end();
    await new Promise((r) => (calc && calc.exitCode === null ? calc.on("exit", r) : r()));
    // What the program did (what it heard, among others), kept with the screenshots.
    const programLog = join(app, "quorvel-update.log");
    if (existsSync(programLog)) copyFileSync(programLog, join(artefacts, `${basename(dir)}-program.log`));
    rmSync(dir, { recursive: true, force: true });
  }

  try {
    install(app, heard, heardShort);
    mkdirSync(join(dir, "calc"));
    writeFileSync(join(dir, "names.txt"), names.join("\n") + "\n");
    calc = spawn(CALC_HOST, [join(dir, "calc"), join(dir, "names.txt")], {
      env: { ...process.env, TMPDIR: join(dir, "calc") },
      stdio: ["pipe", "pipe", "inherit"],
    });
    calcLines = lines(calc.stdout);
    assert.equal(await calcLines(), "ready");

    let url;
    ({ program, url } = await startProgram(dir, app, programEnv));
    pages = await openPages(url, recording(dir, sentence, silence, answer), (b) => (browser = b));
  } catch (err) {
    await close();
    throw err;
  }

  return {
    dir,
    ui: pages.ui,
    call: pages.call,
    close,
    // Column `column` of the roster's rows as Calc holds it: [[row, type, value], ...].
    async cells(column) {
      calc.stdin.write(`cells ${column} 2 ${lastRow}\n`);
      return JSON.parse(await calcLines());
    },
    // Types `text` into `cell` (A4) as the teacher would.
    async setCell(cell, text) {
      calc.stdin.write(`set ${cell} ${text}\n`);
      assert.equal(await calcLines(), "[]");
    },
    // Only while no run uses the engines: the next run loads the new model.
    async hear(text, shortText) {
      await pages.call("ReleaseEngines");
      makeModel(app, text, shortText);
    },
    shot: (name) => pages.shot(tag, name),
    restartPhone: pages.restartPhone,
    stop: pages.stop,
  };
}
