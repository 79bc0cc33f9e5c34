import type { AppConfig } from '../types';

export const DEFAULT_SENSITIVITY = 50;
export const DEFAULT_FULL_MARK = 100;
// Scores are read below 1000.
const MAX_FULL_MARK = 999;

// What the page holds until the saved configuration has been loaded.
export function initialSettings(): AppConfig {
  return {
    inputMode: '',
    audioInput: 'mic',
    scoreMode: { nameCol: '', startRow: 0, targetCol: '' },
    symbolMode: { nameCol: '', startRow: 0, targetCol: '', symbol: '' },
    sensitivity: DEFAULT_SENSITIVITY,
    askBeforeOverwrite: true,
    soundCues: true,
    readBack: false,
  };
}

// Copies a loaded configuration over the page's settings, filling the values the back end may leave empty.
export function mergeLoadedConfig(current: AppConfig, loaded: Partial<AppConfig> | null | undefined): AppConfig {
  const cfg = loaded ?? {};
  return {
    inputMode: cfg.inputMode ?? current.inputMode,
    audioInput: cfg.audioInput || 'mic',
    scoreMode: { ...current.scoreMode, ...cfg.scoreMode },
    symbolMode: { ...current.symbolMode, ...cfg.symbolMode },
    sensitivity: cfg.sensitivity || DEFAULT_SENSITIVITY,
    askBeforeOverwrite: cfg.askBeforeOverwrite !== false,
    soundCues: cfg.soundCues !== false,
    readBack: cfg.readBack === true,
    fullMark: cfg.fullMark ?? current.fullMark,
    absenceWords: cfg.absenceWords ?? current.absenceWords,
    symbolAsText: cfg.symbolAsText ?? current.symbolAsText,
  };
}

// What is wrong with the full mark as typed, in the teacher's words.
export function fullMarkProblem(fullMark: number | null | undefined): string | undefined {
  if (fullMark === undefined) return undefined; // the program keeps its own
  if (fullMark === null) return '满分未填写';
  if (!Number.isInteger(fullMark) || fullMark < 1 || fullMark > MAX_FULL_MARK) return `满分要填 1 到 ${MAX_FULL_MARK} 的整数`;
  return undefined;
}

// What the spreadsheet makes of the symbol when it is typed into a cell: a number ("+1" is 1, "50%" is
// 0.5), a formula ("=1"), or null when it stays the text it is.
export function symbolAsTyped(symbol: string): { number: number } | { formula: string } | null {
  const text = symbol.trim();
  if (text.startsWith('=') && text.length > 1) return { formula: text };
  const match = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?(%?)$/.exec(text);
  if (!match) return null;
  const value = Number(match[3] ? text.slice(0, -1) : text);
  return { number: match[3] ? value / 100 : value };
}

export const isSymbolMode = (settings: AppConfig) => settings.inputMode === 'symbol';
