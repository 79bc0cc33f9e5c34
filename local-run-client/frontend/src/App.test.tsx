import { act, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeBridge } from './test/fakeBridge';
import { logLines, renderApp } from './test/renderApp';

describe('page start', () => {
  it('reports the failed calls when the page runs without the program around it', async () => {
    const user = await renderApp();
    expect(logLines()).toEqual(['加载配置失败: 未连接到程序后端']);
    expect(document.querySelector('.field-problem')).toBeNull(); // empty fields, but not the user's doing
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect(logLines().slice(1)).toEqual(['未连接到程序后端']));
    expect(screen.getByText('电脑麦克风（本机）')).toBeTruthy();
  });

  it('logs a failed load with the back end message', async () => {
    const bridge = installFakeBridge();
    bridge.fail('LoadConfig', '读取失败');
    await renderApp();
    expect(logLines()).toEqual(['加载配置失败: 读取失败']);
  });

  it('shows back-end log lines with the colour and icon of their level', async () => {
    const bridge = installFakeBridge();
    await renderApp();
    act(() => {
      bridge.emit('log-event', { message: '已连接 Excel', level: 'success' });
      bridge.emit('log-event', { message: '写入超时', level: 'error' });
      bridge.emit('log-event', { message: '名单中有重名', level: 'warn' });
      bridge.emit('log-event', { message: '开始录音', level: 'info' });
      bridge.emit('log-event', { message: '没有级别' });
    });
    const rows = [...within(screen.getByTestId('log')).getAllByText(/\[\d{2}:\d{2}:\d{2}\]/)].map((time) => {
      const line = time.parentElement!;
      return [line.querySelector('.log-text')!.textContent, line.className, line.querySelector('svg')?.getAttribute('aria-label') ?? null];
    });
    expect(rows).toEqual([
      ['配置加载成功', 'log-line log-info', null],
      ['已连接 Excel', 'log-line log-success', '成功'],
      ['写入超时', 'log-line log-error', '错误'],
      ['名单中有重名', 'log-line log-warn', '警告'],
      ['开始录音', 'log-line log-info', null],
      ['没有级别', 'log-line log-info', null],
    ]);
  });
});

describe('the program behind the page', () => {
  it('covers the page while the program is gone and uncovers it when the connection comes back', async () => {
    const bridge = installFakeBridge();
    await renderApp();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    act(() => bridge.emit('program-connection', false));
    const notice = screen.getByRole('alertdialog', { name: '程序已结束' });
    expect(notice.textContent).toContain('青禾册 已退出，本页不再可用');
    act(() => bridge.emit('program-connection', true));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });
});
