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
