import type { AppConfig } from '../types';

export const DEFAULT_SENSITIVITY = 50;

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
  };
}

export const isSymbolMode = (settings: AppConfig) => settings.inputMode === 'symbol';
