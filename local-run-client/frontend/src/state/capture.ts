import { useCallback, useState, type RefObject } from 'react';
import { AnswerQuestion, CheckSettings, SaveConfig, StartCapturing, StopCapturing, UndoLastWrite, errorText } from '../bridge';
import type { AppConfig, Question, RunState, SettingsField } from '../types';
import type { AddLog } from './log';
import { useRunState } from './runState';

export interface Capture {
  run: RunState;
  // From the press of 开始录入 until the program has answered: the controls stay locked meanwhile.
  starting: boolean;
  start: () => Promise<void>;
  stop: () => Promise<void>;
  // choice: 1 for the question's first choice, 0 to skip.
  answer: (question: Question, choice: number) => Promise<void>;
  undo: () => Promise<void>;
  logMissing: () => void;
}

// The order in which the fields stand in the panel, and their problems in the log.
const FIELD_ORDER: SettingsField[] = ['nameCol', 'startRow', 'targetCol', 'fullMark'];

// The commands a teacher gives a run. The program decides what they do and says so in its next
// run state and its log lines; the page logs only the calls it could not make.
export function useCapture(settingsRef: RefObject<AppConfig>, setSettings: (next: AppConfig) => void, addLog: AddLog): Capture {
  const [run, refresh] = useRunState();
  const [starting, setStarting] = useState(false);

  const start = useCallback(async () => {
    setStarting(true);
    try {
      const check = await CheckSettings(settingsRef.current);
      const problems = FIELD_ORDER.flatMap((field) => check.problems?.[field] ?? []);
      if (problems.length > 0 || !check.settings) {
        problems.forEach((problem) => addLog(problem, 'error'));
        return;
      }
      setSettings(check.settings);
      await SaveConfig(check.settings);
      await StartCapturing();
      // The run's state before the controls unlock, whichever of event and reply comes first.
      await refresh();
    } catch (err) {
      addLog(errorText(err), 'error');
    } finally {
      setStarting(false);
    }
  }, [addLog, refresh, setSettings, settingsRef]);

  const stop = useCallback(async () => {
    try {
      await StopCapturing();
    } catch (err) {
      addLog(errorText(err), 'error');
    }
  }, [addLog]);

  // A refusal (answered already, in another tab or by voice; the run has stopped) changes nothing here:
  // the next run state is the truth.
  const answer = useCallback(
    async (question: Question, choice: number) => {
      try {
        await AnswerQuestion(question.id, choice);
      } catch (err) {
        addLog(errorText(err), 'warn');
      }
    },
    [addLog],
  );

  // The program logs what was restored; only a refusal is logged here.
  const undo = useCallback(async () => {
    try {
      await UndoLastWrite();
    } catch (err) {
      addLog(errorText(err), 'error');
    }
  }, [addLog]);

  const { progress } = run;
  const logMissing = useCallback(() => {
    if (!progress) return;
    addLog(progress.missingText ? `未录入：${progress.missingText}` : '名单已全部录入', 'info');
  }, [addLog, progress]);

  return { run, starting, start, stop, answer, undo, logMissing };
}
