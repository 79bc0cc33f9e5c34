// The phone page in headless Chromium with a fake microphone playing speech,
// against the real server run by phone_mic_driver, which plays the program's
// part: capture runs start and stop, and the program restarts. Only 127.0.0.1 is used.
//
// Environment: PHONE_MIC_DRIVER (the driver program), CHROMIUM (default /usr/bin/chromium).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, test } from "node:test";

import { chromium } from "playwright-core";

import { freePort } from "./ports.mjs";

const dir = mkdtempSync(join(tmpdir(), "quorvel-phone-e2e-"));
const wav = join(dir, "speech.wav");
const pcmOut = join(dir, "received.pcm");
let driver, events, url, browser, page; // browser: its one context
let audioFramesSent = 0;

// The driver's lines, and a way to wait for one that matches.
function lineReader(stream) {
  const lines = [];
  const waiters = [];
  createInterface({ input: stream }).on("line", (text) => {
    // The server's own diagnostic lines are plain text; the driver's are JSON.
    if (!text.startsWith("{")) return;
    const line = JSON.parse(text);
    lines.push(line);
    for (const w of [...waiters]) if (w.match(line)) w.resolve(line), waiters.splice(waiters.indexOf(w), 1);
  });
  return {
    lines,
    next(match, timeoutMs = 10000) {
      const found = lines.find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        waiters.push({ match, resolve });
        setTimeout(() => reject(new Error("no driver line came in time")), timeoutMs);
      });
    },
  };
}

function samples16(buffer) {
  return new Int16Array(buffer.buffer, buffer.byteOffset, Math.floor(buffer.length / 2));
}

// The highest normalised correlation of `segment` with the looped reference over all lags.
function bestCorrelation(segment, reference) {
  const norm = (a) => Math.sqrt(a.reduce((s, v) => s + v * v, 0));
  const segNorm = norm(segment);
  let best = 0;
  for (let lag = 0; lag < reference.length; lag++) {
    let dot = 0, refEnergy = 0;
    for (let i = 0; i < segment.length; i++) {
      const r = reference[(lag + i) % reference.length];
      dot += segment[i] * r;
      refEnergy += r * r;
    }
    if (refEnergy > 0) best = Math.max(best, dot / (segNorm * Math.sqrt(refEnergy)));
  }
  return best;
}

// The loudest half second of `pcm`, so that the comparison is about speech.
function loudestSegment(pcm, length) {
  let bestStart = 0, bestEnergy = -1;
  for (let start = 0; start + length <= pcm.length; start += 800) {
    let e = 0;
    for (let i = start; i < start + length; i++) e += pcm[i] * pcm[i];
    if (e > bestEnergy) (bestEnergy = e), (bestStart = start);
  }
  return Float64Array.from(pcm.subarray(bestStart, bestStart + length));
}

before(async () => {
  execFileSync("espeak-ng", ["-v", "cmn", "-s", "150", "-w", join(dir, "raw.wav"), "张三九十五，李四八十一，王五七十二"]);
  execFileSync("sox", [join(dir, "raw.wav"), "-r", "16000", "-c", "1", "-b", "16", wav, "pad", "0.3", "0.3", "gain", "-n", "-3"]);

  driver = spawn(process.env.PHONE_MIC_DRIVER, [dir, String(await freePort()), pcmOut], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  events = lineReader(driver.stdout);
  ({ url } = await events.next((l) => l.url || l.error));
  assert.ok(url, "the server did not start");
  assert.match(url, /^https:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32}$/);

  // A fresh profile of our own, so that nothing from an earlier run leaks in.
  browser = await chromium.launchPersistentContext(join(dir, "profile"), {
    ignoreHTTPSErrors: true,
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--use-fake-ui-for-media-stream",
      "--use-fake-device-for-media-stream",
      `--use-file-for-fake-audio-capture=${wav}`,
      "--ignore-certificate-errors",
      "--autoplay-policy=no-user-gesture-required",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
    ],
  });
  page = await browser.newPage();
  page.on("websocket", (ws) => ws.on("framesent", (f) => typeof f.payload !== "string" && audioFramesSent++));
});

after(async () => {
  await browser?.close();
  if (driver && driver.exitCode === null) {
    const exited = new Promise((resolve) => driver.once("exit", resolve));
    driver.stdin.end();
    await exited;
  }
  rmSync(dir, { recursive: true, force: true });
});

const status = () => page.locator("#status");
const statusIs = (text) => page.waitForFunction((t) => document.getElementById("status").textContent === t, text);

// What the program does, as the driver acts it out; resolves when done.
async function program(command) {
  const done = events.lines.filter((l) => l.done === command).length;
  driver.stdin.write(command + "\n");
  await waitUntil(() => events.lines.filter((l) => l.done === command).length > done);
}

const connectedCount = () => events.lines.filter((l) => l.event === "connected").length;

async function waitUntil(condition, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    assert.ok(Date.now() < deadline, "condition not met in time");
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Connects a second phone with the token: the server drops the page's socket.
async function takeOverFromAnotherPhone() {
  const other = await browser.newPage();
  await other.goto(url.replace(/\?.*/, ""));
  const wsURL = url.replace("https://", "wss://").replace("/?token=", "/ws?token=");
  await other.evaluate(
    (u) => new Promise((resolve, reject) => {
      const ws = new WebSocket(u);
      ws.onopen = resolve;
      ws.onerror = reject;
    }),
    wsURL,
  );
  return other;
}

// A page kept open from an earlier lesson, pressed before the program is up
// again: the browser's own "AbortError: Unable to load a worklet's module"
// must not reach the teacher.
test("when the program cannot be reached the page says so in the teacher's words and lets the microphone go", async () => {
  // The page as the browser kept it, at an address where nothing listens now.
  const html = await (await browser.request.get(url)).text();
  const gone = `https://127.0.0.1:${await freePort()}/`;
  const early = await browser.newPage();
  await early.route(gone + "?token=*", (route) => route.fulfill({ contentType: "text/html", body: html }));
  await early.goto(gone + "?token=" + "0".repeat(32));
  await early.click("#toggle");
  await early.waitForFunction(() => document.getElementById("status").textContent === "连接不上电脑上的程序");
  assert.equal(
    await early.locator("#detail").textContent(),
    "程序可能正在启动，请稍后再点开始；如果程序已重新启动，请重新扫描电脑上的二维码",
  );
  assert.equal(await early.locator("#toggle").textContent(), "开始拾音");
  assert.equal(await early.evaluate(() => stream), null);
  assert.equal(connectedCount(), 0);
  await early.close();
});

test("on a phone 360 px wide the button says 开始拾音 on one line", async () => {
  const narrow = await browser.newPage();
  await narrow.setViewportSize({ width: 360, height: 740 });
  await narrow.goto(url);
  const lineTops = await narrow.evaluate(() => {
    const label = document.createRange();
    label.selectNodeContents(document.getElementById("toggle"));
    return [...new Set([...label.getClientRects()].map((r) => Math.round(r.top)))];
  });
  assert.equal(await narrow.locator("#toggle").textContent(), "开始拾音");
  assert.equal(lineTops.length, 1);
  await narrow.close();
});

test("the page streams the microphone as 3,200-byte messages the server receives", async () => {
  const sent = [];
  page.on("websocket", (ws) => ws.on("framesent", (f) => sent.push(f.payload.length)));
  await page.goto(url);
  assert.equal(await page.title(), "手机麦克风 - 青禾册");
  assert.equal(await status().textContent(), "点击按钮开始拾音");

  await page.click("#toggle");
  // Before the computer starts a run, the page waits and sends nothing.
  await statusIs("已连接，等待电脑开始录入");
  assert.equal(await page.locator("#toggle").textContent(), "停止拾音");
  await events.next((l) => l.event === "connected");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(sent.length, 0);

  await program("listen");
  await statusIs("已连接，正在推流");
  await page.waitForFunction(() => document.getElementById("detail").textContent.startsWith("已发送音频 "));

  // Three seconds of audio in the server's source.
  const deadline = Date.now() + 15000;
  while ((statSync(pcmOut, { throwIfNoEntry: false })?.size ?? 0) < 96000 && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 200));
  }
  const received = readFileSync(pcmOut);
  assert.ok(received.length >= 96000, `only ${received.length} bytes arrived`);
  assert.ok(sent.length >= 30);
  assert.deepEqual([...new Set(sent)], [3200]);

  const reference = samples16(readFileSync(wav).subarray(44));
  const r = bestCorrelation(loudestSegment(samples16(received), 8000), reference);
  console.log(`correlation of the received audio with the spoken file: ${r.toFixed(3)}`);
  assert.ok(r > 0.5, `correlation ${r}`);
});

test("a connection dropped by the server shows the notice and the page reconnects", async () => {
  const connectedBefore = connectedCount();
  const other = await takeOverFromAnotherPhone();
  await page.waitForFunction(() => document.getElementById("status").textContent === "连接断开，正在重连…");
  assert.equal(await page.locator("#detail").textContent(), "请检查手机与电脑的网络");
  await page.waitForFunction(() => document.getElementById("status").textContent === "已连接，正在推流", null, {
    timeout: 10000,
  });
  // Once for the other phone, once for the page coming back.
  await waitUntil(() => connectedCount() >= connectedBefore + 2);
  await other.close();
});

test("stop during the reconnection wait cancels the reconnection", async () => {
  const other = await takeOverFromAnotherPhone();
  await page.waitForFunction(() => document.getElementById("status").textContent === "连接断开，正在重连…");
  const before = connectedCount();
  await page.click("#toggle");
  assert.equal(await page.locator("#toggle").textContent(), "开始拾音");
  await new Promise((r) => setTimeout(r, 3000));
  assert.equal(connectedCount(), before);
  assert.equal(await status().textContent(), "连接断开，正在重连…");
  await other.close();
});

test("after the computer stops listening the page says so and sends nothing until it listens again", async () => {
  await page.click("#toggle");
  await statusIs("已连接，正在推流");
  await page.waitForFunction(() => document.getElementById("detail").textContent.startsWith("已发送音频 "));

  await program("idle");
  await statusIs("电脑已停止录入");
  assert.equal(await page.locator("#detail").textContent(), "本页暂停发送，电脑再次开始录入时自动继续");
  const framesBefore = audioFramesSent;
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal(audioFramesSent, framesBefore);
  assert.equal(await status().textContent(), "电脑已停止录入");

  await program("listen");
  await statusIs("已连接，正在推流");
  await waitUntil(() => audioFramesSent >= framesBefore + 5);
});

test("the program's end releases the microphone, and after its restart the old address asks for a new scan", async () => {
  // Streaming since the test before.
  assert.equal(await status().textContent(), "已连接，正在推流");
  await page.evaluate(() => (window.micTracks = stream.getTracks()));

  await program("restart");
  await statusIs("电脑上的程序已退出");
  assert.equal(await page.locator("#detail").textContent(), "麦克风已关闭；程序再次启动后请重新扫码");
  assert.equal(await page.locator("#toggle").textContent(), "开始拾音");
  assert.deepEqual(await page.evaluate(() => window.micTracks.map((t) => t.readyState)), ["ended"]);
  const { restarted } = await events.next((l) => l.restarted);
  assert.notEqual(restarted, url);

  // The page still holds the token of the program that ended.
  const connectedBefore = connectedCount();
  await page.click("#toggle");
  await statusIs("电脑上的程序已重新启动");
  assert.equal(await page.locator("#detail").textContent(), "请重新扫描电脑上的二维码");
  assert.equal(await page.locator("#toggle").textContent(), "开始拾音");
  assert.equal(await page.evaluate(() => stream), null);
  await new Promise((r) => setTimeout(r, 2500));
  assert.equal(connectedCount(), connectedBefore);
  assert.equal(await status().textContent(), "电脑上的程序已重新启动");
});
