import { act, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { deferred, installFakeBridge } from '../test/fakeBridge';
import { renderApp } from '../test/renderApp';
import type { UpdateInfo } from '../types';

const answer = (over: Partial<UpdateInfo>): UpdateInfo => ({
  current_version: '1.2.3',
  latest_version: '1.3.0',
  has_update: true,
  needs_repair: false,
  repair_files: null,
  force: false,
  notes: '',
  released_at: '',
  total_size: 0,
  files: [],
  message: '',
  ...over,
});

async function openAbout() {
  const user = await renderApp();
  await user.click(screen.getByTitle('关于'));
  await screen.findByText('版本 v1.2.3');
  return user;
}

const panel = () => document.querySelector('.update-panel');

describe('about screen', () => {
  it('offers a new version, downloads it with progress and installs it', async () => {
    const bridge = installFakeBridge();
    bridge.handle('CheckUpdate', () =>
      answer({ notes: '修复写入\n更快', total_size: 1572864, files: [{ name: 'a', url: '', size: 1, sha256: '' }] }),
    );
    const user = await openAbout();
    expect(screen.getByText('青禾册')).toBeTruthy();
    expect(panel()).toBeNull();

    await user.click(screen.getByText('检查更新'));
    expect(await screen.findByText('发现新版本 v1.3.0')).toBeTruthy();
    expect(screen.getByText('当前 v1.2.3 → 最新 v1.3.0')).toBeTruthy();
    expect(screen.getByText(/修复写入/).textContent).toBe('修复写入\n更快');
    expect(screen.getByText('需下载 1.5 MB，共 1 个文件')).toBeTruthy();

    await user.click(screen.getByRole('button', { name: '立即更新' }));
    expect(screen.getByText('正在准备下载… 0.0%')).toBeTruthy();
    act(() => bridge.emit('update_progress', { phase: 'download', file: 'quorvel', fileIndex: 3, fileCount: 5, percent: 42.25 }));
    expect(screen.getByText('正在下载 quorvel（3/5） 42.3%')).toBeTruthy();
    act(() => bridge.emit('update_finished', { ok: true }));
    expect(screen.getByText('更新已下载并校验通过，点击后程序将自动重启完成安装')).toBeTruthy();

    await user.click(screen.getByText('检查更新')); // ignored while an update waits to be installed
    expect(bridge.argsOf('CheckUpdate')).toHaveLength(1);

    await user.click(screen.getByRole('button', { name: '重启并安装' }));
    expect(screen.getByText('正在重启并安装…')).toBeTruthy();
    expect(bridge.calls.map((c) => c.name).filter((n) => /Update/.test(n))).toEqual([
      'CheckUpdate',
      'StartUpdate',
      'ApplyUpdateAndRestart',
    ]);
  });

  it('shows a repair with its files and the repair button', async () => {
    const bridge = installFakeBridge();
    bridge.handle('CheckUpdate', () =>
      answer({ has_update: false, needs_repair: true, latest_version: '1.2.3', repair_files: ['tokens.txt', 'quorvel'], notes: '不显示', files: null }),
    );
    const user = await openAbout();
    await user.click(screen.getByText('检查更新'));
    expect(await screen.findByText('当前版本文件不完整')).toBeTruthy();
    expect(screen.getByText('当前 v1.2.3')).toBeTruthy();
    expect(screen.queryByText(/→/)).toBeNull();
    expect(screen.queryByText('不显示')).toBeNull();
    expect(screen.getByText('缺失或大小不符：tokens.txt、quorvel')).toBeTruthy();
    expect(screen.getByText('需下载 0 B，共 0 个文件')).toBeTruthy();
    expect(screen.getByRole('button', { name: '修复文件' })).toBeTruthy();
  });

  it('ignores a second check while checking, shows a failure and lets the user check again', async () => {
    const bridge = installFakeBridge();
    const check = deferred<UpdateInfo>();
    bridge.handle('CheckUpdate', () => check.promise);
    const user = await openAbout();
    await user.click(screen.getByText('检查更新'));
    expect(screen.getByText('正在检查更新…')).toBeTruthy();
    await user.click(screen.getByText('检查更新'));
    expect(bridge.argsOf('CheckUpdate')).toHaveLength(1);

    await act(async () => check.reject(new Error('获取更新清单失败: 连接被拒绝')));
    expect(screen.getByText('获取更新清单失败: 连接被拒绝').classList.contains('update-error')).toBe(true);

    bridge.handle('CheckUpdate', () => answer({ has_update: false, message: '' }));
    await user.click(screen.getByText('检查更新'));
    expect(await screen.findByText('已是最新版本')).toBeTruthy();
    expect(screen.queryByText(/连接被拒绝/)).toBeNull();
  });

  it('shows a failed download start and a failed download with its fallback text', async () => {
    const bridge = installFakeBridge();
    bridge.handle('CheckUpdate', () => answer({}));
    bridge.fail('StartUpdate', '更新任务已在进行中');
    const user = await openAbout();
    await user.click(screen.getByText('检查更新'));
    await user.click(await screen.findByRole('button', { name: '立即更新' }));
    expect(await screen.findByText('更新任务已在进行中')).toBeTruthy();
    act(() => bridge.emit('update_finished', { ok: false, error: '' }));
    expect(screen.getByText('更新失败')).toBeTruthy();
  });

  it('starts afresh on return: no panel during a running download until the next progress event', async () => {
    const bridge = installFakeBridge();
    bridge.handle('CheckUpdate', () => answer({}));
    const user = await openAbout();
    await user.click(screen.getByText('检查更新'));
    await user.click(await screen.findByRole('button', { name: '立即更新' }));
    await user.click(screen.getByTitle('返回'));
    expect(bridge.listenerCount('update_progress')).toBe(0);
    expect(bridge.listenerCount('update_finished')).toBe(0);

    await user.click(screen.getByTitle('关于'));
    await waitFor(() => expect(bridge.listenerCount('update_progress')).toBe(1));
    expect(panel()).toBeNull();
    act(() => bridge.emit('update_progress', { phase: 'verify', file: 'tokens.txt', fileIndex: 1, fileCount: 2, percent: 50 }));
    expect(screen.getByText('正在校验 tokens.txt 0.0%')).toBeTruthy();
  });

  it('opens the journal folder, and says why when it could not', async () => {
    const bridge = installFakeBridge();
    const folderError = '无法用 xdg-open 打开 /home/t/.local/share/quorvel/journal: start xdg-open: No such file or directory';
    bridge.fail('OpenJournalFolder', folderError);
    const user = await openAbout();
    await user.click(screen.getByText('打开录入记录文件夹'));
    expect((await screen.findByText(folderError)).classList.contains('journal-error')).toBe(true);

    bridge.handle('OpenJournalFolder', () => null);
    await user.click(screen.getByText('打开录入记录文件夹'));
    await waitFor(() => expect(bridge.argsOf('OpenJournalFolder')).toEqual([[], []]));
    expect(screen.queryByText(folderError)).toBeNull();
  });

  it('leaves the version line out when the version cannot be read', async () => {
    const bridge = installFakeBridge();
    bridge.fail('GetAppVersion', 'boom');
    const user = await renderApp();
    await user.click(screen.getByTitle('关于'));
    await waitFor(() => expect(bridge.argsOf('GetAppVersion')).toHaveLength(1));
    expect(screen.queryByText(/版本 v/)).toBeNull();
    expect(screen.getByText('检查更新')).toBeTruthy();
  });
});
