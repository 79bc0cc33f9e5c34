import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { CheckSettings } from '../bridge';
import type { AppConfig, InputMode, SettingsCheck } from '../types';
import type { SetSettings } from './saveSettings';

export type ModeKey = 'scoreMode' | 'symbolMode';
type FieldProblems = SettingsCheck['problems'];

// The program's word on the spreadsheet fields of the mode shown, asked at each change of them. Answers
// may come back out of order: only the answer to the latest question is shown.
export function useSettingsCheck(
  settings: AppConfig,
  mode: InputMode | '',
  settingsRef: RefObject<AppConfig>,
  setSettings: SetSettings,
) {
  const [problems, setProblems] = useState<FieldProblems>({});
  const asked = useRef(0);

  const ask = useCallback(async (): Promise<SettingsCheck | null> => {
    const question = ++asked.current;
    let answer: SettingsCheck;
    try {
      answer = await CheckSettings({ ...settingsRef.current, inputMode: mode });
    } catch {
      return null; // the program is gone: the shell says so
    }
    if (question === asked.current) setProblems(answer.problems ?? {});
    return answer;
  }, [mode, settingsRef]);

  // Until the saved settings are in, the empty fields are not the user's mistakes.
  const fields = mode === '' ? null : settings[mode === 'symbol' ? 'symbolMode' : 'scoreMode'];
  const { nameCol, startRow, targetCol } = fields ?? {};
  const { fullMark } = settings;
  useEffect(() => {
    if (mode === '') return;
    void ask();
  }, [ask, mode, nameCol, startRow, targetCol, fullMark]);

  // On leaving a column field: the column as the run will use it (" b" becomes "B"), unless it was
  // typed over meanwhile.
  const cleanColumn = useCallback(
    async (modeKey: ModeKey, field: 'nameCol' | 'targetCol') => {
      const typed = settingsRef.current[modeKey][field];
      const clean = (await ask())?.settings?.[modeKey][field];
      if (clean === undefined || clean === typed || settingsRef.current[modeKey][field] !== typed) return;
      setSettings((s) => ({ ...s, [modeKey]: { ...s[modeKey], [field]: clean } }));
    },
    [ask, setSettings, settingsRef],
  );

  return { problems, cleanColumn };
}
