import type { UpdateFinished, UpdateInfo, UpdateProgress } from '../types';

export type UpdateState = 'idle' | 'checking' | 'latest' | 'available' | 'downloading' | 'ready' | 'applying' | 'error';

export interface UpdateView {
  state: UpdateState;
  info: UpdateInfo | null;
  percent: number;
  status: string;
  error: string;
}

export const UPDATE_FAILED_TEXT = '更新失败';
const DOWNLOAD_COMPLETE_TEXT = '下载与校验完成';

export const initialUpdateView = (): UpdateView => ({ state: 'idle', info: null, percent: 0, status: '', error: '' });

export const isBusy = (state: UpdateState) => state === 'checking' || state === 'downloading' || state === 'applying';

// A new check is refused while something runs or an update waits to be installed.
export const canCheck = (state: UpdateState) => !isBusy(state) && state !== 'ready';

export const checkStarted = (v: UpdateView): UpdateView => ({ ...v, state: 'checking', error: '', status: '' });

export const checkAnswered = (v: UpdateView, info: UpdateInfo): UpdateView => ({
  ...v,
  info,
  state: info.has_update || info.needs_repair ? 'available' : 'latest',
  status: info.message ?? '',
});

export const failed = (v: UpdateView, message: string): UpdateView => ({
  ...v,
  state: 'error',
  error: message || UPDATE_FAILED_TEXT,
});

export const downloadStarted = (v: UpdateView): UpdateView => ({
  ...v,
  state: 'downloading',
  percent: 0,
  error: '',
  status: '正在准备下载…',
});

export const installStarted = (v: UpdateView): UpdateView => ({
  ...v,
  state: 'applying',
  error: '',
  status: '正在重启并安装…',
});

const downloadComplete = (v: UpdateView): UpdateView => ({
  ...v,
  state: 'ready',
  percent: 100,
  status: DOWNLOAD_COMPLETE_TEXT,
});

export function progressed(v: UpdateView, p: UpdateProgress | null | undefined): UpdateView {
  if (!p) return v;
  const file = p.file ?? '';
  switch (p.phase) {
    case 'verify':
      return { ...v, state: 'downloading', status: `正在校验 ${file}` };
    case 'done':
      return downloadComplete(v);
    default: {
      const count = p.fileCount ?? 0;
      const counter = count > 1 ? `（${p.fileIndex}/${count}）` : '';
      return { ...v, state: 'downloading', percent: p.percent ?? 0, status: `正在下载 ${file}${counter}` };
    }
  }
}

export function finished(v: UpdateView, f: UpdateFinished | null | undefined): UpdateView {
  if (!f) return v;
  return f.ok === true ? downloadComplete(v) : failed(v, f.error ?? '');
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatSize(value: unknown): string {
  if (typeof value !== 'number' || !(value > 0)) return '0 B';
  let unit = 0;
  while (unit < SIZE_UNITS.length - 1 && value >= 1024 ** (unit + 1)) unit++;
  const scaled = value / 1024 ** unit;
  return `${scaled.toFixed(unit === 0 ? 0 : 1)} ${SIZE_UNITS[unit]}`;
}
