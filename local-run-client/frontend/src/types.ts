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
  // The program fills in every field it loads; these are absent only until then.
  askBeforeOverwrite?: boolean;
  soundCues?: boolean;
  readBack?: boolean;
  // The paper's full mark, 1 to 999; null while the user has emptied the field.
  fullMark?: number | null;
  // Said after a name instead of a score (缺考 ...), written as text.
  absenceWords?: string[];
  // The symbol goes into the cell as the text it is ("原样写入").
  symbolAsText?: boolean;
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

// One write taken back (UndoLastWrite).
export interface JournalEntry {
  time: string;
  name: string;
  row: number;
  cell: string;
  previous: string;
  value: string;
}

// The run as the program holds it (GetRunState, run_state). The page only shows it: every change in
// the program comes with a higher version.
export interface RunState {
  version: number;
  capturing: boolean;
  // The running run's mode, fixed at its start.
  mode?: InputMode;
  // The workbook and sheet the run writes into: "成绩.xlsx › 初一(3)班".
  target?: string;
  progress?: EntryProgress;
  canUndo: boolean;
  // Why the program cannot sound the cues or the read-back ("找不到扬声器或耳机"); "" while it can.
  soundsOff?: SoundsOff;
  // Oldest first: the first is the one shown, and the one keys and voice answer.
  questions: Question[];
}

export interface SoundsOff {
  cues: string;
  readBack: string;
}

// How many of the roster have a value in this run, and who has none.
export interface EntryProgress {
  entered: number;
  total: number;
  missing: RosterEntry[];
  // "王五（第 7 行）、赵六（第 9 行）", or "" when none is missing.
  missingText: string;
}

// Which row a name means (same sound or same name; the nearest students to a name not heard clearly),
// whether to replace what a cell holds, or whether to write a score above the full mark.
export interface Question {
  id: number;
  kind: 'choose' | 'nearest' | 'overwrite' | 'fullMark';
  name: string;
  value: string;
  text: string;
  choices: Choice[];
  // The skip button's text: "跳过（不写入）", "跳过（保留 85）".
  skip: string;
}

export interface Choice {
  name: string;
  label: string;
  // What tells the rows apart: "2023001 · B5 空"; "" when nothing is known.
  detail: string;
}

export type SettingsField = 'nameCol' | 'startRow' | 'targetCol' | 'fullMark';

// The program's check of the active mode's spreadsheet fields; with no problems, the settings as a
// run will use them (columns cleaned: " b" is "B").
export interface SettingsCheck {
  problems: Partial<Record<SettingsField, string>>;
  settings?: AppConfig;
}
