// The one place that talks to the desktop shell's bridge object.
import type { AppConfig, CellText, EntryProgress, JournalEntry, PhoneMicInfo, UpdateInfo } from './types';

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
export const StartCapturing = () => call<void>('StartCapturing');
export const StopCapturing = () => call<void>('StopCapturing');
export const IsCapturing = () => call<boolean>('IsCapturing');
export const IsPhoneMicEnabled = () => call<boolean>('IsPhoneMicEnabled');
export const GetPhoneMicInfo = () => call<PhoneMicInfo>('GetPhoneMicInfo');
export const WriteExcelCellAt = (row: number, value: string) => call<void>('WriteExcelCellAt', row, value);
export const ReadExcelCellAt = (row: number, value: string) => call<CellText>('ReadExcelCellAt', row, value);
export const UndoLastWrite = () => call<JournalEntry>('UndoLastWrite');
export const AskingTeacher = (name: string) => call<void>('AskingTeacher', name);
export const SetQuestionWaiting = (waiting: boolean) => call<void>('SetQuestionWaiting', waiting);
export const GetEntryProgress = () => call<EntryProgress>('GetEntryProgress');
export const OpenJournalFolder = () => call<void>('OpenJournalFolder');
export const CheckUpdate = () => call<UpdateInfo>('CheckUpdate');
export const StartUpdate = () => call<void>('StartUpdate');
export const ApplyUpdateAndRestart = () => call<void>('ApplyUpdateAndRestart');

export type EventName =
  | 'log-event'
  | 'whitelist'
  | 'asr_result_received'
  | 'cell_written'
  | 'write_undone'
  | 'sheet_gone'
  | 'voice_answer'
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
