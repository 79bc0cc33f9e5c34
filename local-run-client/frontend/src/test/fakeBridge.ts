// A stand-in for the shell's bridge: answers calls from per-operation handlers, records every call,
// and delivers events to the page's listeners (queued until one listens, as the shell does). It holds a
// run as the program would: GetRunState answers it, and starting, stopping and `publish` change it.
import type { AppConfig, RunState } from '../types';

type Handler = (...args: any[]) => unknown;

export interface FakeBridge {
  calls: Array<{ name: string; args: unknown[] }>;
  handle(name: string, handler: Handler): void;
  fail(name: string, message: string): void;
  argsOf(name: string): unknown[][];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
  // The program's run as GetRunState answers it.
  run: RunState;
  // Changes the run under the next version and sends it as the run_state event.
  publish(change: Partial<RunState>): RunState;
}

export const savedConfig = (): AppConfig => ({
  inputMode: 'score',
  audioInput: 'mic',
  scoreMode: { nameCol: 'A', startRow: 2, targetCol: 'B' },
  symbolMode: { nameCol: 'A', startRow: 2, targetCol: 'C', symbol: '✔️' },
  sensitivity: 50,
  askBeforeOverwrite: true,
  soundCues: true,
  readBack: false,
  fullMark: 100,
  absenceWords: ['缺考', '缺席', '请假', '免考'],
  symbolAsText: false,
});

export function installFakeBridge(): FakeBridge {
  const handlers = new Map<string, Handler>([
    ['LoadConfig', savedConfig],
    ['IsPhoneMicEnabled', () => true],
    ['GetAppVersion', () => '1.2.3'],
    ['GetRunState', () => bridge.run],
    ['CheckSettings', (config: AppConfig) => ({ problems: {}, settings: config })],
    ['StartCapturing', () => void bridge.publish({ capturing: true, mode: 'score', canUndo: true })],
    ['StopCapturing', () => void bridge.publish({ capturing: false, mode: undefined, progress: undefined, questions: [] })],
  ]);
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const queued = new Map<string, unknown[]>();

  const bridge: FakeBridge = {
    calls: [],
    handle: (name, handler) => handlers.set(name, handler),
    fail: (name, message) =>
      handlers.set(name, () => {
        throw new Error(message);
      }),
    argsOf: (name) => bridge.calls.filter((c) => c.name === name).map((c) => c.args),
    emit(event, payload) {
      const set = listeners.get(event);
      if (set?.size) set.forEach((l) => l(payload));
      else queued.set(event, [...(queued.get(event) ?? []), payload]);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    run: { version: 1, capturing: false, canUndo: false, questions: [] },
    publish(change) {
      bridge.run = { ...bridge.run, ...change, version: bridge.run.version + 1 };
      bridge.emit('run_state', bridge.run);
      return bridge.run;
    },
  };

  window.quorvel = {
    async call(name, args) {
      bridge.calls.push({ name, args });
      const handler = handlers.get(name);
      return handler ? handler(...args) : undefined;
    },
    on(event, listener) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(listener);
      (queued.get(event) ?? []).forEach((p) => listener(p));
      queued.delete(event);
      return () => set.delete(listener);
    },
  };
  return bridge;
}

// A promise the test resolves or rejects by hand, to hold a call in flight.
export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (err: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
