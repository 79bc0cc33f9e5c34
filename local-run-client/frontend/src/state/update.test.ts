import { describe, expect, it } from 'vitest';
import type { UpdateInfo } from '../types';
import {
  canCheck,
  checkAnswered,
  finished,
  formatSize,
  initialUpdateView,
  progressed,
  type UpdateState,
  type UpdateView,
} from './update';

const view = (over: Partial<UpdateView> = {}): UpdateView => ({ ...initialUpdateView(), ...over });

describe('formatSize', () => {
  it.each([
    [500, '500 B'],
    [1024, '1.0 KB'],
    [1572864, '1.5 MB'],
    [1023, '1023 B'],
    [1024 ** 3, '1.0 GB'],
    [5 * 1024 ** 4, '5120.0 GB'],
    [0, '0 B'],
    [-3, '0 B'],
    [Number.NaN, '0 B'],
    [undefined, '0 B'],
    ['2048', '0 B'],
  ])('%s gives %s', (value, text) => {
    expect(formatSize(value)).toBe(text);
  });
});

describe('update state machine', () => {
  it.each<[UpdateState, boolean]>([
    ['idle', true],
    ['latest', true],
    ['available', true],
    ['error', true],
    ['checking', false],
    ['downloading', false],
    ['applying', false],
    ['ready', false],
  ])('from %s a check may start: %s', (state, allowed) => {
    expect(canCheck(state)).toBe(allowed);
  });

  it.each([
    [{ has_update: true, needs_repair: false, message: '发现新版本 2.0.0' }, 'available', '发现新版本 2.0.0'],
    [{ has_update: false, needs_repair: true, message: '' }, 'available', ''],
    [{ has_update: false, needs_repair: false, message: '已是最新版本 1.2.3' }, 'latest', '已是最新版本 1.2.3'],
  ])('a check answer %o leads to %s', (answer, state, status) => {
    const next = checkAnswered(view({ state: 'checking' }), answer as UpdateInfo);
    expect(next).toMatchObject({ state, status, info: answer });
  });

  it.each([
    [{ phase: 'download', file: 'quorvel', fileIndex: 3, fileCount: 5, percent: 42.5 }, 'downloading', 42.5, '正在下载 quorvel（3/5）'],
    [{ phase: 'download', file: 'quorvel', fileIndex: 1, fileCount: 1, percent: 10 }, 'downloading', 10, '正在下载 quorvel'],
    [{ phase: 'download', file: 'tokens.txt' }, 'downloading', 0, '正在下载 tokens.txt'],
    [{ phase: 'verify', file: 'model.int8.onnx', fileIndex: 2, fileCount: 2, percent: 99 }, 'downloading', 30, '正在校验 model.int8.onnx'],
    [{ phase: 'done', file: '', fileIndex: 2, fileCount: 2, percent: 100 }, 'ready', 100, '下载与校验完成'],
  ])('progress %o gives %s at %d%% with "%s"', (payload, state, percent, status) => {
    expect(progressed(view({ state: 'downloading', percent: 30 }), payload)).toMatchObject({ state, percent, status });
  });

  it.each([
    [{ ok: true }, { state: 'ready', percent: 100, status: '下载与校验完成', error: '' }],
    [{ ok: false, error: '校验失败: quorvel' }, { state: 'error', error: '校验失败: quorvel' }],
    [{ ok: false, error: '' }, { state: 'error', error: '更新失败' }],
    [{ ok: false }, { state: 'error', error: '更新失败' }],
  ])('finish %o', (payload, expected) => {
    expect(finished(view({ state: 'downloading', percent: 60 }), payload)).toMatchObject(expected);
  });

  it('ignores events without a payload', () => {
    const before = view({ state: 'downloading', percent: 12 });
    expect(progressed(before, null)).toBe(before);
    expect(finished(before, undefined)).toBe(before);
  });
});
