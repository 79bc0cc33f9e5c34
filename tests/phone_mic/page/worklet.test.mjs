import assert from "node:assert/strict";
import { test } from "node:test";

import { loadWorklet } from "./load_page.mjs";

const { name, cls: MicPCM16Processor } = loadWorklet();

// Runs `blocks` render blocks of 128 frames through a processor at `rate`;
// sample n of the input is n + 1, so outputs show where they came from.
function run(rate, blocks) {
  const p = new MicPCM16Processor({ processorOptions: { inputSampleRate: rate } });
  const perBlock = [];
  let n = 0;
  for (let b = 0; b < blocks; b++) {
    const block = Float32Array.from({ length: 128 }, () => ++n);
    const before = p.posted.length * 1600 + p.pos;
    assert.equal(p.process([[block]]), true);
    perBlock.push(p.posted.length * 1600 + p.pos - before);
  }
  return { p, perBlock };
}

test("registers as mic-pcm16", () => assert.equal(name, "mic-pcm16"));

test("at 16 kHz every chunk is the input copied in order", () => {
  const { p } = run(16000, 50);
  assert.equal(p.ratio, 1);
  assert.equal(p.posted.length, 4);
  p.posted.forEach((chunk, c) => {
    assert.equal(chunk.length, 1600);
    chunk.forEach((v, i) => assert.equal(v, c * 1600 + i + 1));
  });
  assert.equal(p.pos, 50 * 128 - 4 * 1600);
});

test("at 48 kHz each block gives 42 or 43 samples and exactly a third in the long run", () => {
  const { p, perBlock } = run(48000, 3000);
  assert.deepEqual([...new Set(perBlock)].sort(), [42, 43]);
  assert.equal(p.posted.length * 1600 + p.pos, (3000 * 128) / 3);
  // Ratio 3 lands on whole samples: every third input sample.
  p.posted[0].forEach((v, i) => assert.equal(v, 3 * i + 1));
});

test("at 44.1 kHz the ratio is 2.75625 and chunks still hold 1,600 samples", () => {
  const { p } = run(44100, 3000);
  assert.equal(p.ratio, 2.75625);
  assert.ok(p.posted.length > 50);
  p.posted.forEach((chunk) => assert.equal(chunk.length, 1600));
  // Interpolated values lie on the ramp, carried across block edges.
  const first = p.posted[1];
  for (let i = 1; i < first.length; i++) assert.ok(Math.abs(first[i] - first[i - 1] - 2.75625) < 1.01);
  assert.ok(Math.abs(p.posted.length * 1600 + p.pos - (3000 * 128) / 2.75625) <= 1);
});

test("an input with no channel or an empty block is skipped and the processor stays alive", () => {
  const p = new MicPCM16Processor({ processorOptions: { inputSampleRate: 48000 } });
  assert.equal(p.process([]), true);
  assert.equal(p.process([[]]), true);
  assert.equal(p.process([[new Float32Array(0)]]), true);
  assert.equal(p.pos, 0);
});

test("without a rate from the page the scope's rate is used", () => {
  assert.equal(new MicPCM16Processor({}).inputRate, 44100);
});
