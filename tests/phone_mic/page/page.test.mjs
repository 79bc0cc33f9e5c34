import assert from "node:assert/strict";
import { test } from "node:test";

import { loadPageScript } from "./load_page.mjs";

const page = loadPageScript();

test("float samples become 16-bit by clamping and truncating", () => {
  const cases = [
    [1.5, 32767],
    [1, 32767],
    [0.5, 16383],
    [0, 0],
    [-0.5, -16384],
    [-1, -32768],
    [-3, -32768],
    [0.00002, 0],
    [-0.00002, 0],
  ];
  const out = page.floatTo16(Float32Array.from(cases.map(([f]) => f)));
  assert.deepEqual([...out], cases.map(([, v]) => v));
});

test("sizes are shown in B, KB and MB", () => {
  const cases = [
    [0, "0 B"],
    [1000, "1000 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [10240, "10 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [3460300, "3.3 MB"],
  ];
  for (const [n, text] of cases) assert.equal(page.formatBytes(n), text, String(n));
});
