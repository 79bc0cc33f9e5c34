// The phone to the sheet, the Windows way: quorvel.exe under Wine, installed in
// a folder with Chinese characters and a space and keeping its user data in
// another such folder, with a fake Excel holding the class list; headless
// Chromium on this machine opens the program's page and the phone page, whose
// microphone plays a spoken score. Every connection goes to 127.0.0.1.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync }
  from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { programPorts } from "./ports.mjs";
import { fortyNames as names, makeModel, openPages, pageAddress, recording, writePhoneConfig } from "./spoken_rig.mjs";

const { QUORVEL_APP, TEST_PROGRAMS, WINE_RUN } = process.env;
const rowOf = (name) => names.indexOf(name) + 2;

// A Linux path as the Windows programs see it, on Wine's Z: drive.
const windowsPath = (path) => "Z:" + path.replaceAll("/", "\\");

const dir = mkdtempSync(join(tmpdir(), "quorvel-wine-e2e-"));
const app = join(dir, "安装 目录", "青禾册");
const userData = join(dir, "用户 数据");
const cellsFile = join(dir, "cells.json");
let sheet, program, browser, pages;

function install(heard) {
  mkdirSync(app, { recursive: true });
  for (const name of readdirSync(QUORVEL_APP)) copyFileSync(join(QUORVEL_APP, name), join(app, name));
  makeModel(app, heard);
  writePhoneConfig(app);
}

async function waitFor(what, ready, timeoutMs) {
  for (const end = Date.now() + timeoutMs; Date.now() < end; await new Promise((r) => setTimeout(r, 200))) {
    if (ready()) return;
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The fake Excel, registered as "Excel.Application", with the names in column
// A from row 2; it writes its cells to `cellsFile` once it can be found.
async function startSheet() {
  writeFileSync(join(dir, "names.txt"), names.join("\n") + "\n");
  sheet = spawn(WINE_RUN, [join(TEST_PROGRAMS, "fake_sheet_server.exe"), "--progid", "Excel.Application",
    "--roster", windowsPath(join(dir, "names.txt")), "--cells-out", windowsPath(cellsFile)], { stdio: "inherit" });
  await waitFor("the fake Excel", () => existsSync(cellsFile) || sheet.exitCode !== null, 60000);
  assert.equal(sheet.exitCode, null, "the fake Excel ended at start");
}

// The program gets its LOCALAPPDATA through run_with_env: Wine would put its
// own in place of one set here. It ends when run_with_env's input closes.
async function startProgram() {
  const ports = Object.entries(await programPorts()).map(([name, value]) => `${name}=${value}`);
  program = spawn(WINE_RUN, [join(TEST_PROGRAMS, "run_with_env.exe"), `LOCALAPPDATA=${windowsPath(userData)}`, ...ports,
    "--", windowsPath(join(app, "quorvel.exe")), "--ui=browser", "--no-open"], { stdio: ["pipe", "pipe", "inherit"] });
  return pageAddress(program, 60000);
}

// Column `column` of the roster's rows: [[row, value], ...] of the cells that hold something.
function cells(column) {
  const all = JSON.parse(readFileSync(cellsFile, "utf8"));
  return Object.entries(all)
    .map(([address, value]) => [address.match(/^([A-Z]+)(\d+)$/), value])
    .filter(([m]) => m[1] === column && Number(m[2]) >= 2)
    .map(([m, value]) => [Number(m[2]), value])
    .sort((a, b) => a[0] - b[0]);
}

async function ended(child, timeoutMs) {
  if (child.exitCode !== null || child.signalCode !== null) return true;
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), timeoutMs);
    child.on("exit", () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

async function capture(untilLogLine) {
  await pages.ui.getByRole("button", { name: "开始录入" }).click();
  await pages.ui.getByText(untilLogLine).first().waitFor({ timeout: 120000 });
}

before(async () => {
  install("张三九十五");
  mkdirSync(userData);
  await startSheet();
  const url = await startProgram();
  pages = await openPages(url, recording(dir, "张三九十五", [1.0, 1.5]), (b) => (browser = b));
});

after(async () => {
  await browser?.close();
  if (program) {
    program.stdin.end();
    if (!(await ended(program, 20000))) program.kill("SIGKILL");
  }
  if (sheet && sheet.exitCode === null) {
    sheet.kill("SIGKILL");
    await ended(sheet, 20000);
  }
  rmSync(dir, { recursive: true, force: true });
});

test("a spoken name and score go into that name's row of Excel, and nowhere else", async () => {
  await pages.shot("wine", "ready");
  await capture(`张三 → B${rowOf("张三")} = 95`);
  await pages.shot("wine", "written");
  await pages.stop();
  assert.deepEqual(cells("B"), [[rowOf("张三"), 95]]);
  assert.equal(cells("A").length, names.length, "the names are unchanged");
});

test("the day's journal is kept in the user data folder given by LOCALAPPDATA", () => {
  const journal = join(userData, "quorvel", "journal");
  const files = readdirSync(journal);
  assert.equal(files.length, 1, files.join(", "));
  assert.match(files[0], /^录入记录-\d{4}-\d{2}-\d{2}\.csv$/);
  assert.match(readFileSync(join(journal, files[0]), "utf8"), /张三.*95/);
});

test("in symbol mode the check mark goes into the symbol column", async () => {
  await pages.ui.getByRole("tab", { name: "录入符号" }).click();
  await capture(`张三 → C${rowOf("张三")} = ✔️`);
  await pages.shot("wine", "symbol");
  await pages.stop();
  assert.deepEqual(cells("C"), [[rowOf("张三"), "✔️"]]);
});

test("a name on two rows waits for the teacher, who picks the second", async () => {
  await pages.call("ReleaseEngines");
  makeModel(app, "王芳八十八");
  await pages.ui.getByRole("tab", { name: "录入成绩" }).click();
  await pages.ui.getByRole("button", { name: "开始录入" }).click();
  await pages.ui.getByRole("region", { name: "待确认" }).waitFor({ timeout: 120000 });
  await pages.shot("wine", "chooser");
  await pages.ui.keyboard.press("2");
  await pages.ui.getByText("已确认：王芳（第 31 行） 88").first().waitFor({ timeout: 30000 });
  await pages.shot("wine", "chosen");
  await pages.stop();
  assert.deepEqual(cells("B"), [[rowOf("张三"), 95], [31, 88]]);
});
