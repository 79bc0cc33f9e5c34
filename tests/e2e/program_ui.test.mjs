// The real program in browser mode, driven through its own page in headless
// Chromium: settings load and save to disk, a start without a spreadsheet
// reports why, and the three screens are shown (screenshots kept as artefacts).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { chromium } from "playwright-core";

import { programPorts } from "./ports.mjs";

const exe = process.env.QUORVEL_EXE;
const version = process.env.QUORVEL_VERSION;
const artefacts = process.env.ARTIFACTS_DIR || tmpdir();
const dir = mkdtempSync(join(tmpdir(), "quorvel-ui-e2e-"));
let program, browser, page;

// A program folder of the test's own, so that config.json and the log stay here.
function install() {
  const from = dirname(exe);
  for (const name of readdirSync(from)) {
    if (name === "quorvel" || name.endsWith(".so")) copyFileSync(join(from, name), join(dir, name));
  }
  return join(dir, "quorvel");
}

async function startProgram() {
  const home = join(dir, "home");
  mkdirSync(home, { recursive: true });
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"),
    ...(await programPorts()) };
  delete env.DISPLAY;
  delete env.LOCALAPPDATA;
  const child = spawn(install(), ["--ui=browser", "--no-open"], { env, stdio: ["ignore", "pipe", "pipe"] });
  child.stderr.resume();
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error("the program printed no address: " + out)), 30000);
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = out.match(/(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32})/);
      if (m) {
        clearTimeout(timer);
        resolve({ child, url: m[1] });
      }
    });
  });
}

const config = () => JSON.parse(readFileSync(join(dir, "config.json"), "utf8"));
const shot = (name) => page.screenshot({ path: join(artefacts, `ui-${name}.png`) });

before(async () => {
  const started = await startProgram();
  program = started.child;
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync"],
  });
  page = await browser.newPage({ viewport: { width: 960, height: 600 } });
  await page.goto(started.url);
  await page.getByRole("button", { name: "开始录入" }).waitFor();
});

after(async () => {
  await browser?.close();
  if (program && program.exitCode === null) program.kill("SIGKILL");
  rmSync(dir, { recursive: true, force: true });
});

test("the page loads the settings and saves a switched input to disk", async () => {
  await shot("main");
  await page.getByRole("button", { name: "手机麦克风" }).click();
  await assert.doesNotReject(async () => {
    for (let i = 0; i < 50; i++) {
      try {
        if (config().audioInput === "phone") return;
      } catch {}
      await new Promise((r) => setTimeout(r, 100));
    }
    throw new Error("config.json never said phone");
  });
  assert.equal(config().scoreMode.nameCol, "A");
});

test("a start without a spreadsheet program fails with its reason in the log", async () => {
  await page.getByRole("button", { name: "电脑麦克风" }).click();
  await page.getByRole("button", { name: "开始录入" }).click();
  await page.getByText(/未找到正在运行的 LibreOffice 实例/).first().waitFor({ timeout: 30000 });
  await shot("start-failed");
  assert.equal(config().audioInput, "mic");
});

test("the settings and about screens open and lead back", async () => {
  await page.getByTitle("设置").click();
  await page.getByText("灵敏度", { exact: false }).first().waitFor();
  await shot("settings");
  await page.getByTitle("返回").click();
  await page.getByTitle("关于").click();
  await page.getByText(version).first().waitFor();
  await shot("about");
  await page.getByTitle("返回").click();
  await page.getByRole("button", { name: "开始录入" }).waitFor();
});

test("the program ends cleanly, logs its shut-down, and its page says that it ended", async () => {
  const ended = new Promise((resolve) => program.on("exit", (code) => resolve(code)));
  program.kill("SIGTERM");
  assert.equal(await ended, 0);
  const log = readFileSync(join(dir, "quorvel-update.log"), "utf8");
  assert.match(log, /开始退出清理[\s\S]*退出清理完成/);
  await page.getByRole("alertdialog", { name: "程序已结束" }).waitFor({ timeout: 5000 });
  await shot("program-ended");
});
