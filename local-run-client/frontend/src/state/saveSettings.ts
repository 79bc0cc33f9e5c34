import { useCallback, type RefObject } from 'react';
import { SaveConfig, errorText } from '../bridge';
import type { AppConfig } from '../types';
import type { AddLog } from './log';

export type SetSettings = (update: (prev: AppConfig) => AppConfig) => void;

// Changes settings that are saved at once, not only at the next start.
export function useSaveSettings(setSettings: SetSettings, settingsRef: RefObject<AppConfig>, addLog: AddLog) {
  return useCallback(
    async (patch: Partial<AppConfig>) => {
      setSettings((s) => ({ ...s, ...patch }));
      try {
        await SaveConfig(settingsRef.current);
      } catch (err) {
        addLog('保存配置失败: ' + errorText(err), 'error');
      }
    },
    [setSettings, settingsRef, addLog],
  );
}
