// The one place that talks to the desktop shell's bridge object.
import type { AppConfig, JournalEntry, PhoneMicInfo, RunState, SettingsCheck, UpdateInfo } from './types';

interface ShellBridge {
  call(name: string, args: unknown[]): Promise<unknown>;
  on(event: string, listener: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    quorvel?: ShellBridge;
  }
}

// Shown in the log when the page runs outside the program (e.g. a plain browser during development).
export const NO_BACKEND_TEXT = '未连接到程序后端';

function call<T>(name: string, ...args: unknown[]): Promise<T> {
  const bridge = window.quorvel;
  if (!bridge) return Promise.reject(new Error(NO_BACKEND_TEXT));
  return bridge.call(name, args) as Promise<T>;
}

export const GetAppVersion = () => call<string>('GetAppVersion');
export const LoadConfig = () => call<AppConfig>('LoadConfig');
export const SaveConfig = (config: AppConfig) => call<void>('SaveConfig', config);
export const CheckSettings = (config: AppConfig) => call<SettingsCheck>('CheckSettings', config);
export const StartCapturing = () => call<void>('StartCapturing');
export const StopCapturing = () => call<void>('StopCapturing');
export const GetRunState = () => call<RunState>('GetRunState');
// choice: 1 for the first of the question's choices, 0 to skip.
export const AnswerQuestion = (id: number, choice: number) => call<void>('AnswerQuestion', id, choice);
export const UndoLastWrite = () => call<JournalEntry>('UndoLastWrite');
export const IsPhoneMicEnabled = () => call<boolean>('IsPhoneMicEnabled');
export const GetPhoneMicInfo = () => call<PhoneMicInfo>('GetPhoneMicInfo');
export const OpenJournalFolder = () => call<void>('OpenJournalFolder');
export const CheckUpdate = () => call<UpdateInfo>('CheckUpdate');
export const StartUpdate = () => call<void>('StartUpdate');
export const ApplyUpdateAndRestart = () => call<void>('ApplyUpdateAndRestart');

export type EventName =
  | 'log-event'
  | 'run_state'
  | 'whitelist'
  | 'asr_result_received'
  | 'cell_written'
  | 'write_undone'
  | 'sheet_gone'
  | 'update_progress'
  | 'update_finished'
  | 'program-connection';

// Subscribes to a back-end event; returns the unsubscribe function.
export function EventsOn(name: EventName, listener: (payload: unknown) => void): () => void {
  const bridge = window.quorvel;
  if (!bridge) return () => {};
  return bridge.on(name, listener);
}

// The message of a failed call, or the failure's text form when it is not an Error.
export function errorText(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}
