import { cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { installFakeBridge, savedConfig } from '../test/fakeBridge';
import { logLines, renderApp } from '../test/renderApp';

async function openSettings(bridge = installFakeBridge()) {
  const user = await renderApp();
  await user.click(screen.getByTitle('设置'));
  return { bridge, user, slider: screen.getByLabelText('麦克风灵敏度') as HTMLInputElement };
}

describe('settings screen', () => {
  it.each([
    [30, '强降噪模式 (当前值: 30) - 适合嘈杂或有电流声的环境'],
    [31, '标准模式 (当前值: 31) - 适合普通办公或居家环境'],
    [70, '标准模式 (当前值: 70) - 适合普通办公或居家环境'],
    [71, '高灵敏度 (当前值: 71) - 适合安静环境，能捕捉轻微声音'],
  ])('at %i describes the slider as "%s" and saves the whole store', async (value, text) => {
    const { bridge, slider } = await openSettings();
    fireEvent.change(slider, { target: { value: String(value) } });
    expect(screen.getByText(text)).toBeTruthy();
    await waitFor(() => expect(bridge.argsOf('SaveConfig')).toEqual([[{ ...savedConfig(), sensitivity: value }]]));
  });

  it('saves on every move while dragging, and a failed save only reaches the console', async () => {
    const bridge = installFakeBridge();
    bridge.fail('SaveConfig', '磁盘已满');
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const user = await renderApp();
    const lines = logLines().length;
    await user.click(screen.getByTitle('设置'));
    const slider = screen.getByLabelText('麦克风灵敏度');
    for (const value of ['52', '55', '58']) fireEvent.change(slider, { target: { value } });
    await waitFor(() => expect(consoleError).toHaveBeenCalledTimes(3));
    expect(bridge.argsOf('SaveConfig').map(([c]) => (c as { sensitivity: number }).sensitivity)).toEqual([52, 55, 58]);
    expect(consoleError.mock.calls[0][0]).toBe('保存配置失败:');
    await user.click(screen.getByTitle('返回'));
    expect(logLines()).toHaveLength(lines);
  });

  it('shows the guide', async () => {
    await openSettings();
    for (const text of ['💡 调节指南：', '噪音大', '噪音小', '* 调整灵敏度会在下次点击“开始录入”时自动生效。']) {
      expect(screen.getByText(text)).toBeTruthy();
    }
    const guide = screen.getByText('💡 调节指南：').closest('.guide')!;
    expect(guide.textContent).toContain(
      '1. 如果周围噪音大或总是识别出环境杂音，请向左拖动滑块降低灵敏度（降噪增强）。',
    );
    expect(guide.textContent).toContain(
      '2. 如果周围噪音小或说话声音轻，请向右拖动滑块提高灵敏度（人声更容易被拾取）。',
    );
    expect([...guide.querySelectorAll('b')].map((b) => b.textContent)).toEqual([
      '💡 调节指南：', '周围噪音大', '总是识别出环境杂音', '左', '周围噪音小', '说话声音轻', '右',
    ]);
  });

  it('turns the overwrite question off and on, saving the whole store each time', async () => {
    const { bridge, user } = await openSettings();
    const ask = screen.getByRole('checkbox', { name: '覆盖已有成绩前询问' }) as HTMLInputElement;
    expect(ask.checked).toBe(true);
    await user.click(ask);
    await user.click(ask);
    await waitFor(() =>
      expect(bridge.argsOf('SaveConfig')).toEqual([
        [{ ...savedConfig(), askBeforeOverwrite: false }],
        [{ ...savedConfig(), askBeforeOverwrite: true }],
      ]),
    );
  });

  it('shows the loaded choice of the question', async () => {
    for (const stored of [true, false]) {
      cleanup();
      const bridge = installFakeBridge();
      bridge.handle('LoadConfig', () => ({ ...savedConfig(), askBeforeOverwrite: stored }));
      await openSettings(bridge);
      expect((screen.getByRole('checkbox', { name: '覆盖已有成绩前询问' }) as HTMLInputElement).checked).toBe(stored);
    }
  });
});
