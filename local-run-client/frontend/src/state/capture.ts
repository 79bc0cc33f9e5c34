import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import {
  AskingTeacher,
  GetEntryProgress,
  ReadExcelCellAt,
  SaveConfig,
  SetQuestionWaiting,
  StartCapturing,
  StopCapturing,
  UndoLastWrite,
  WriteExcelCellAt,
  errorText,
} from '../bridge';
import type { AppConfig, AsrRecord, CellText, EntryProgress, RosterEntry, VoiceAnswer } from '../types';
import { checkRunColumns } from './columns';
import type { AddLog } from './log';
import { isSymbolMode } from './settings';
import { useRefState } from './useRefState';

// A recognised record waiting for the user to pick its row, with the text that would be written.
// With `current`, it waits instead for the user to allow replacing what its one candidate's cell holds
// (shown as `current`; `formula` when a formula makes it, which the write would replace).
export interface PendingItem extends AsrRecord {
  value: string;
  current?: string;
  cell?: string; // with `current`: the cell, "B2"
  formula?: boolean;
}

// "公式（显示 3）" or "85": what the question and the log call the cell's content.
export function heldText(item: Pick<PendingItem, 'current' | 'formula'>): string {
  return item.formula ? `公式（显示 ${item.current}）` : item.current ?? '';
}

export interface Capture {
  isCapturing: boolean;
  isInitCapture: boolean;
  pending: PendingItem[];
  setIsCapturing: (on: boolean) => void;
  start: () => Promise<void>;
  stop: () => Promise<void>;
  choose: (item: PendingItem, candidate: RosterEntry) => Promise<void>;
  skip: (item: PendingItem) => void;
  handleRecords: (records: AsrRecord[] | null | undefined) => Promise<void>;
  // The teacher answered the first question by voice.
  answerByVoice: (answer: VoiceAnswer) => Promise<void>;
  clearPending: () => void;
  // The run's count of roster rows with a value; null while no run is known.
  progress: EntryProgress | null;
  refreshProgress: () => Promise<void>;
  // During a run, and after its stop until the next start: the program keeps the run's writes for undo.
  canUndo: boolean;
  undo: () => Promise<void>;
  logMissing: () => void;
}

// "王五（第 7 行）、赵六（第 9 行）"
export function missingText(progress: EntryProgress): string {
  return progress.missing.map((m) => `${m.name}（${m.label}）`).join('、');
}

function valueFor(record: AsrRecord, settings: AppConfig): string {
  return isSymbolMode(settings) ? settings.symbolMode.symbol ?? '' : String(record.score ?? 0);
}

// Tells the back end, which sounds the waiting cue; a run that has ended has nothing to say.
function askTeacher(name: string) {
  AskingTeacher(name).catch(() => {});
}

export function useCapture(
  settingsRef: RefObject<AppConfig>,
  setSettings: (next: AppConfig) => void,
  addLog: AddLog,
): Capture {
  const [isCapturing, setIsCapturing] = useState(false);
  const [isInitCapture, setIsInitCapture] = useState(false);
  const [pending, pendingRef, setPending] = useRefState<PendingItem[]>([]);
  // A spoken choice counts only while a question waits.
  const questionWaiting = pending.length > 0;
  useEffect(() => {
    if (isCapturing) SetQuestionWaiting(questionWaiting).catch(() => {});
  }, [isCapturing, questionWaiting]);
  const [progress, setProgress] = useState<EntryProgress | null>(null);
  const [stoppedRun, setStoppedRun] = useState(false);
  // Utterances are handled one after another so that writes reach the sheet in the order spoken.
  const chain = useRef<Promise<void>>(Promise.resolve());
  // A step that fails is logged, and the utterances after it are still handled.
  const enqueue = useCallback(
    (step: () => Promise<void>) => {
      chain.current = chain.current.then(step).catch((err) => addLog('处理识别结果失败: ' + errorText(err), 'error'));
      return chain.current;
    },
    [addLog],
  );

  const write = useCallback(
    async (row: number, value: string) => {
      try {
        await WriteExcelCellAt(row, value);
      } catch (err) {
        addLog('写入失败: ' + errorText(err), 'error');
      }
    },
    [addLog],
  );

  // Writes at once, or queues the question when the cell holds another value; true when it wrote.
  const writeOrAsk = useCallback(
    async (target: RosterEntry, value: string) => {
      if (settingsRef.current.askBeforeOverwrite === false) {
        await write(target.row, value);
        return true;
      }
      let read: CellText = { cell: '', text: '' };
      try {
        read = (await ReadExcelCellAt(target.row, value)) ?? read;
      } catch {
        // Unreadable: the write goes ahead and reports its own failure.
      }
      const current = read.text;
      const formula = read.formula === true;
      // A formula is lost by any write, even of the value it shows; writing what the cell holds
      // ("85" over 85.0) is not a change.
      if (formula || (current.trim() !== '' && read.sameValue !== true)) {
        const item = { name: target.name, row: 0, label: '', value, current, cell: read.cell, formula, candidates: [target] };
        setPending((queue) => [...queue, item]);
        addLog(`「${target.name}」${read.cell} 已有 ${heldText(item)}，改为 ${value} 需要确认`, 'warn');
        askTeacher(target.name);
        return false;
      }
      await write(target.row, value);
      return true;
    },
    [addLog, setPending, settingsRef, write],
  );

  const handleBatch = useCallback(
    async (records: AsrRecord[]) => {
      let queued = 0;
      for (const record of records) {
        const settings = settingsRef.current;
        const value = valueFor(record, settings);
        if ((record.row ?? 0) > 0) {
          const target = { name: record.name, row: record.row!, label: record.label ?? '' };
          if (await writeOrAsk(target, value)) {
            addLog(isSymbolMode(settings) ? record.name : `${record.name} ${value}`, 'info');
          }
        } else if (!record.candidates?.length) {
          addLog(`「${record.name}」无法确定写入行，已跳过`, 'error');
        } else {
          setPending((queue) => [...queue, { ...record, value }]);
          askTeacher(record.name);
          queued++;
        }
      }
      if (queued > 0) {
        addLog(
          `有 ${queued} 条同音/同名待确认（队列共 ${pendingRef.current.length} 条），请选择写给谁`,
          'warn',
        );
      }
    },
    [addLog, pendingRef, setPending, settingsRef, writeOrAsk],
  );

  const handleRecords = useCallback(
    (records: AsrRecord[] | null | undefined) => {
      if (!records?.length) return chain.current;
      return enqueue(() => handleBatch(records));
    },
    [enqueue, handleBatch],
  );

  const take = useCallback(
    (item: PendingItem) => {
      if (!pendingRef.current.includes(item)) return false; // already chosen or skipped
      setPending((queue) => queue.filter((x) => x !== item));
      return true;
    },
    [pendingRef, setPending],
  );

  const choose = useCallback(
    async (item: PendingItem, candidate: RosterEntry) => {
      if (!take(item)) return;
      if (item.current !== undefined) {
        await write(candidate.row, item.value);
        addLog(`已改写：${candidate.name} ${item.cell} ${heldText(item)} → ${item.value}`, 'info');
        return;
      }
      await writeOrAsk(candidate, item.value);
      addLog(`已确认：${candidate.name}（${candidate.label}） ${item.value}`, 'info');
    },
    [addLog, take, write, writeOrAsk],
  );

  const skip = useCallback(
    (item: PendingItem) => {
      if (!take(item)) return;
      if (item.current !== undefined) addLog(`未改写，保留原值：${item.name} ${heldText(item)}`, 'warn');
      else addLog(`同音/同名未确认，未写入：${item.name} ${item.value}`, 'error');
    },
    [addLog, take],
  );

  // "第二个" picks the second row, "跳过" skips; an overwrite question takes "改" or "一" to replace.
  const answerItem = useCallback(
    async (answer: VoiceAnswer) => {
      const item = pendingRef.current[0];
      if (!item) return;
      if (answer.answer === 'skip') {
        skip(item);
        return;
      }
      const replacing = item.current !== undefined;
      const index = answer.answer === 'replace' ? (replacing ? 0 : -1) : (answer.choice ?? 0) - 1;
      const candidate = index >= 0 ? item.candidates?.[index] : undefined;
      if (!candidate || (replacing && index !== 0)) {
        addLog(
          answer.answer === 'replace' ? '「改」只用于改写已有的成绩' : `没有第 ${answer.choice} 个可选项`,
          'warn',
        );
        return;
      }
      await choose(item, candidate);
    },
    [addLog, choose, pendingRef, skip],
  );

  // After the records that came before it, so that the question it answers is there.
  const answerByVoice = useCallback(
    (answer: VoiceAnswer) => enqueue(() => answerItem(answer)),
    [answerItem, enqueue],
  );

  // Counts asked for at the start and after each write may come back out of order: only the
  // answer to the latest question is shown, and none after the stop.
  const progressAsked = useRef(0);
  const refreshProgress = useCallback(async () => {
    const asked = ++progressAsked.current;
    let answer: EntryProgress | null;
    try {
      answer = await GetEntryProgress();
    } catch {
      answer = null; // no run
    }
    if (asked === progressAsked.current) setProgress(answer);
  }, []);

  // The back end logs what was restored; only a refusal is logged here.
  const undo = useCallback(async () => {
    try {
      await UndoLastWrite();
    } catch (err) {
      addLog(errorText(err), 'error');
    }
    await refreshProgress();
  }, [addLog, refreshProgress]);

  const logMissing = useCallback(() => {
    if (!progress) return;
    addLog(progress.missing.length ? `未录入：${missingText(progress)}` : '名单已全部录入', 'info');
  }, [addLog, progress]);

  const start = useCallback(async () => {
    // Nothing is saved or started with columns the run could not use.
    const checked = checkRunColumns(settingsRef.current);
    if ('problems' in checked) {
      checked.problems.forEach((problem) => addLog(problem, 'error'));
      return;
    }
    setSettings(checked.settings);
    setIsInitCapture(true);
    setStoppedRun(false); // the program ends the last run's undo at this start
    try {
      await SaveConfig(settingsRef.current);
      await StartCapturing();
      setIsCapturing(true);
      void refreshProgress();
    } catch (err) {
      addLog(errorText(err), 'error');
    } finally {
      setIsInitCapture(false);
    }
  }, [addLog, refreshProgress, setSettings, settingsRef]);

  const stop = useCallback(async () => {
    for (const item of pendingRef.current) {
      addLog(
        item.current !== undefined
          ? `未写入（未确认改写）：${item.name} → ${item.value}`
          : `未写入（同音/同名未确认）：${item.name} → ${item.value}`,
        'error',
      );
    }
    setPending([]);
    try {
      await StopCapturing();
    } catch (err) {
      addLog(errorText(err), 'error');
    }
    setIsCapturing(false);
    setStoppedRun(true);
    progressAsked.current++;
    setProgress(null);
  }, [addLog, pendingRef, setPending]);

  const clearPending = useCallback(() => setPending([]), [setPending]);

  return {
    isCapturing,
    isInitCapture,
    pending,
    setIsCapturing,
    start,
    stop,
    choose,
    skip,
    handleRecords,
    answerByVoice,
    clearPending,
    progress,
    refreshProgress,
    canUndo: isCapturing || stoppedRun,
    undo,
    logMissing,
  };
}
