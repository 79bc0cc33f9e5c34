import type { AppConfig } from '../types';

// What the page holds until the saved configuration has been loaded: an empty `inputMode` says it
// has not been. The values are the program's to give.
export function initialSettings(): AppConfig {
  return {
    inputMode: '',
    audioInput: 'mic',
    scoreMode: { nameCol: '', startRow: 0, targetCol: '' },
    symbolMode: { nameCol: '', startRow: 0, targetCol: '', symbol: '' },
    sensitivity: 50,
  };
}

// The loaded configuration, as the program filled it in, over the page's placeholders.
export function mergeLoadedConfig(current: AppConfig, loaded: Partial<AppConfig> | null | undefined): AppConfig {
  const cfg = loaded ?? {};
  return {
    ...current,
    ...cfg,
    scoreMode: { ...current.scoreMode, ...cfg.scoreMode },
    symbolMode: { ...current.symbolMode, ...cfg.symbolMode },
  };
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
