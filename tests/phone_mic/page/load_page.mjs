// Loads the phone page's two files the way a browser would run them, with just
// enough of the browser around them for the code under test.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import vm from "node:vm";

const pageDir = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..", "local-run-client", "phone_mic", "page");

// The worklet's processor class, and the chunks it posts.
export function loadWorklet() {
  let registered = null;
  class AudioWorkletProcessor {
    constructor() {
      this.posted = [];
      this.port = { postMessage: (data) => this.posted.push(data) };
    }
  }
  const context = vm.createContext({
    AudioWorkletProcessor,
    sampleRate: 44100,
    registerProcessor: (name, cls) => (registered = { name, cls }),
  });
  vm.runInContext(readFileSync(join(pageDir, "mic-worklet.js"), "utf8"), context);
  return registered;
}

// The page script's global functions, run against a stand-in document.
export function loadPageScript() {
  const html = readFileSync(join(pageDir, "index.html"), "utf8");
  const script = html.match(/<script>([\s\S]*?)<\/script>/)[1];
  const element = () => ({ style: {}, classList: { toggle() {} }, addEventListener() {}, textContent: "" });
  const context = vm.createContext({
    URLSearchParams,
    location: { search: "?token=abc", host: "127.0.0.1:1" },
    document: { getElementById: element, addEventListener() {} },
    setInterval() {},
  });
  vm.runInContext(script, context);
  return context;
}
