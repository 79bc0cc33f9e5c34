// A stand-in for the shell's bridge: answers calls from per-operation handlers, records every call,
// and delivers events to the page's listeners (queued until one listens, as the shell does).
import type { AppConfig } from '../types';

type Handler = (...args: any[]) => unknown;

export interface FakeBridge {
  calls: Array<{ name: string; args: unknown[] }>;
  handle(name: string, handler: Handler): void;
  fail(name: string, message: string): void;
  argsOf(name: string): unknown[][];
  emit(event: string, payload: unknown): void;
  listenerCount(event: string): number;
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
});

export function installFakeBridge(): FakeBridge {
  const handlers = new Map<string, Handler>([
    ['LoadConfig', savedConfig],
    ['IsCapturing', () => false],
    ['IsPhoneMicEnabled', () => true],
    ['GetAppVersion', () => '1.2.3'],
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
