// The real program in browser mode, driven through its own page in headless
// Chromium: settings load and save to disk, the sound switches say why they are
// off, a start without a spreadsheet reports why, and the three screens are
// shown, the main one at a phone's and two windows' sizes (screenshots kept as
// artefacts).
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
  // A sound system that cannot start, on any machine: the sound switches say so.
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), XDG_CACHE_HOME: join(home, "cache"),
    SDL_AUDIODRIVER: "no-such-driver", ...(await programPorts()) };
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

test("the sound switches show that the program cannot sound them, and why", async () => {
  const why = page.getByText("提示音和语音播报已关闭：电脑上的声音系统无法使用", { exact: true });
  await why.waitFor({ timeout: 10000 });
  for (const name of ["提示音", "语音播报"]) {
    const box = page.getByLabel(name);
    assert.equal(await box.isChecked(), false, name);
    assert.equal(await box.isDisabled(), true, name);
  }
  assert.equal(config().soundCues, true); // the teacher's choice is kept for a computer that can sound
});

// At a phone's width the left column used to shrink to a sliver and the log to vanish.
test("the main screen is one column at a phone's width, with the start button on top, and two in a window", async () => {
  const box = (locator) => locator.boundingBox();
  for (const [width, height] of [[390, 844], [1366, 768], [960, 600]]) {
    await page.setViewportSize({ width, height });
    await shot(`main-${width}x${height}`);
    const start = await box(page.getByRole("button", { name: "开始录入" }));
    const log = await box(page.locator(".log-panel"));
    const settings = await box(page.locator(".settings-panel"));
    if (width < 700) {
      assert.ok(log.width > width * 0.8, `the log is ${log.width} px wide`);
      assert.ok(start.y + start.height <= log.y, "the start button is above the log");
      assert.ok(settings.y >= log.y + log.height, "the settings follow the log");
    } else {
      assert.ok(settings.x >= log.x + log.width, "the settings stand beside the log");
      assert.ok(log.width > 400 && log.height > 150, `the log is ${log.width}x${log.height}`);
    }
    assert.ok(start.y + start.height <= height, "the start button is in view");
  }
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
