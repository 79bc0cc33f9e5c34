// JSON records exchanged with the back end.

export type InputMode = 'score' | 'symbol';
export type AudioInput = 'mic' | 'phone';

export interface ModeConfig {
  nameCol: string;
  // null while the user has emptied the field; the back end repairs it when it next loads.
  startRow: number | null;
  targetCol: string;
  symbol?: string;
}

export interface AppConfig {
  inputMode: InputMode | '';
  audioInput: AudioInput;
  scoreMode: ModeConfig;
  symbolMode: ModeConfig;
  sensitivity: number;
  // Missing in files from before the setting: the question stays on.
  askBeforeOverwrite?: boolean;
  // Missing in older files: cues on, read-back off.
  soundCues?: boolean;
  readBack?: boolean;
  // The paper's full mark, 1 to 999; null while the user has emptied the field.
  fullMark?: number | null;
  // Said after a name instead of a score (缺考 ...), written as text.
  absenceWords?: string[];
  // The symbol goes into the cell as the text it is ("原样写入").
  symbolAsText?: boolean;
}

// A question answered by voice (voice_answer): the n-th row, or replace / skip.
export interface VoiceAnswer {
  choice?: number;
  answer?: 'replace' | 'skip';
}

export type LogLevel = 'info' | 'success' | 'warn' | 'error' | 'system';

export interface LogEventPayload {
  message?: string;
  level?: string;
}

export interface RosterEntry {
  name: string;
  row: number;
  label: string;
}

export interface AsrRecord {
  name: string;
  score?: number;
  row?: number;
  label?: string;
  candidates?: RosterEntry[];
  // Said instead of a score: 满分 or an absence word.
  word?: string;
  // The name was not heard clearly: candidates are the nearest students.
  nearest?: boolean;
}

export interface AsrResultPayload {
  records?: AsrRecord[] | null;
}

export interface PhoneMicInfo {
  enabled: boolean;
  running: boolean;
  connected: boolean;
  url: string;
  device: string;
  lanIPs: string[] | null;
  message: string;
}

export interface UpdateFile {
  name: string;
  url: string;
  size: number;
  sha256: string;
  platform?: string;
}

export interface UpdateInfo {
  current_version: string;
  latest_version: string;
  has_update: boolean;
  needs_repair: boolean;
  repair_files: string[] | null;
  force: boolean;
  notes: string;
  released_at: string;
  total_size: number;
  files: UpdateFile[] | null;
  message: string;
}

export interface UpdateProgress {
  phase?: string;
  file?: string;
  fileIndex?: number;
  fileCount?: number;
  downloaded?: number;
  total?: number;
  percent?: number;
}

export interface UpdateFinished {
  ok?: boolean;
  error?: string;
}

// One value that landed in its cell, or one write taken back (cell_written, write_undone, UndoLastWrite).
export interface JournalEntry {
  time: string;
  name: string;
  row: number;
  cell: string;
  previous: string;
  value: string;
}

// A roster row's cell in the run's target column and what it holds, whether a formula makes it, the
// cell beside the student's name, often a student number, and whether the cell holds the value asked
// about already, as the program compares them (ReadExcelCellAt).
export interface CellText {
  cell: string;
  text: string;
  formula?: boolean;
  beside?: string;
  sameValue?: boolean;
}

// How many of the roster have a value in this run, and who has none (GetEntryProgress).
export interface EntryProgress {
  entered: number;
  total: number;
  missing: RosterEntry[];
  // The workbook and sheet the run writes into: "成绩.xlsx › 初一(3)班".
  target?: string;
}
