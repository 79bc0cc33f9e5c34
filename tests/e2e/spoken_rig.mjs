// What the spoken end-to-end tests run on, with only real parts: a headless
// LibreOffice Calc with a class sheet, the program in browser mode with the
// real voice detector and a synthetic recogniser, and headless Chromium with
// two pages: the phone page (its microphone plays a recorded sentence, over
// and over) and the program's own page. Every connection goes to 127.0.0.1.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";

import { chromium } from "playwright-core";

const { QUORVEL_EXE, CALC_HOST, SILERO_MODEL, MODEL_SCRIPT } = process.env;
const artefacts = process.env.ARTIFACTS_DIR || tmpdir();

function lines(stream) {
  const queue = [];
  const waiting = [];
  createInterface({ input: stream }).on("line", (l) => (waiting.length ? waiting.shift()(l) : queue.push(l)));
  return () => (queue.length ? Promise.resolve(queue.shift()) : new Promise((r) => waiting.push(r)));
}

// The recogniser hears `text` in any utterance, whatever was said.
function makeModel(app, text) {
  execFileSync("/usr/bin/python3", [MODEL_SCRIPT, app, text]);
}

function install(app, heard) {
  mkdirSync(app);
  const from = dirname(QUORVEL_EXE);
  for (const name of readdirSync(from)) {
    if (name === "quorvel" || name.endsWith(".so")) copyFileSync(join(from, name), join(app, name));
  }
  copyFileSync(SILERO_MODEL, join(app, "silero_vad.onnx"));
  makeModel(app, heard);
  writeFileSync(join(app, "config.json"), JSON.stringify({
    inputMode: "score",
    audioInput: "phone",
    scoreMode: { nameCol: "A", startRow: 2, targetCol: "B" },
    symbolMode: { nameCol: "A", startRow: 2, targetCol: "C", symbol: "✔️" },
    sensitivity: 50,
  }, null, 2));
}

// The sentence spoken by espeak-ng, with `silence` seconds before and after it.
function recording(dir, sentence, [before, after]) {
  const raw = join(dir, "raw.wav");
  const wav = join(dir, "speech.wav");
  execFileSync("espeak-ng", ["-v", "cmn", "-s", "150", "-w", raw, sentence]);
  execFileSync("sox", [raw, "-r", "16000", "-c", "1", "-b", "16", wav, "pad", String(before), String(after), "gain", "-n", "-3"]);
  return wav;
}

function startProgram(dir, app, extraEnv) {
  const home = join(dir, "home");
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"),
    ...extraEnv };
  delete env.DISPLAY;
  delete env.LOCALAPPDATA;
  const program = spawn(join(app, "quorvel"), ["--ui=browser", "--no-open"], { env, stdio: ["ignore", "pipe", "pipe"] });
  program.stderr.resume();
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("the program printed no address: " + out)), 30000);
    program.stdout.on("data", (chunk) => {
      out += chunk;
      const m = out.match(/(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})/);
      if (m) {
        clearTimeout(timer);
        resolve({ program, url: m[1] });
      }
    });
  });
}

// Starts everything. `names` go to column A from row 2; the recogniser hears
// `heard`; the phone plays `sentence` between the two `silence` lengths;
// `programEnv` is added to the program's environment. Screenshots are named
// `<tag>-<n>-<name>.png`. What was started is ended by close(), or here when
// the start fails.
export async function startRig({ tag, names, heard, sentence = "张三九十五", silence = [1.0, 1.5], programEnv = {} }) {
  const dir = mkdtempSync(join(tmpdir(), `quorvel-${tag}-e2e-`));
  const app = join(dir, "app");
  const lastRow = names.length + 1;
  let calc, calcLines, program, browser, ui, phone;

  async function close() {
    await browser?.close();
    if (program && program.exitCode === null) program.kill("SIGKILL");
    calc?.stdin.end();
    await new Promise((r) => (calc && calc.exitCode === null ? calc.on("exit", r) : r()));
    rmSync(dir, { recursive: true, force: true });
  }

  const call = (name, args = []) => ui.evaluate(([n, a]) => window.quorvel.call(n, a), [name, args]);
  const streaming = () => phone.getByText("已连接，正在推流").waitFor({ timeout: 30000 });

  try {
    install(app, heard);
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
    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--use-fake-ui-for-media-stream",
        "--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${recording(dir, sentence, silence)}`,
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
    await phone.click("#toggle"); // "开始拾音"
    await streaming();
  } catch (err) {
    await close();
    throw err;
  }

  let shots = 0;
  return {
    dir,
    ui,
    call,
    close,
    // Column `column` of the roster's rows as Calc holds it: [[row, type, value], ...].
    async cells(column) {
      calc.stdin.write(`cells ${column} 2 ${lastRow}\n`);
      return JSON.parse(await calcLines());
    },
    // Only while no run uses the engines: the next run loads the new model.
    async hear(text) {
      await call("ReleaseEngines");
      makeModel(app, text);
    },
    // Taken once the log shows its newest line: it scrolls there smoothly.
    async shot(name) {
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
      await streaming();
    },
    async stop() {
      await ui.getByRole("button", { name: "停止录入" }).click();
      await ui.getByRole("button", { name: "开始录入" }).and(ui.locator(":enabled")).waitFor({ timeout: 30000 });
    },
  };
}
