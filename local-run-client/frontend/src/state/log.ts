import { useCallback, useState } from 'react';
import type { LogLevel } from '../types';

export interface LogEntry {
  id: number;
  time: string;
  text: string;
  type: LogLevel | string;
}

export type AddLog = (text?: string, level?: LogLevel | string) => void;

const timeOfDay = (date: Date) => date.toLocaleTimeString('zh-CN', { hour12: false });

// The run log: oldest first, never trimmed.
export function useLog(): [LogEntry[], AddLog] {
  const [entries, setEntries] = useState<LogEntry[]>([]);
  const addLog = useCallback<AddLog>((text = '', level = 'system') => {
    const now = new Date();
    setEntries((prev) => [...prev, { id: now.getTime(), time: timeOfDay(now), text, type: level }]);
  }, []);
  return [entries, addLog];
}
