import { act, screen, waitFor } from '@testing-library/react';
import QRCode from 'qrcode';
import { describe, expect, it, vi } from 'vitest';
import { PHONE_POLL_MS } from '../state/phoneMic';
import { deferred, installFakeBridge, savedConfig, type FakeBridge } from '../test/fakeBridge';
import { logLines, renderApp } from '../test/renderApp';
import type { AppConfig, PhoneMicInfo, SettingsCheck } from '../types';

vi.mock('qrcode', () => ({ default: { toCanvas: vi.fn(() => Promise.resolve()) } }));

const phoneInfo = (over: Partial<PhoneMicInfo>): PhoneMicInfo => ({
  enabled: true,
  running: true,
  connected: false,
  url: '',
  device: '',
  lanIPs: null,
  message: '',
  ...over,
});

const lastSaved = (bridge: ReturnType<typeof installFakeBridge>) => bridge.argsOf('SaveConfig').at(-1)?.[0];

describe('spreadsheet fields', () => {
  const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
  const problemOf = (label: string) => {
    const id = field(label).getAttribute('aria-describedby');
    return id ? document.getElementById(id)?.textContent : undefined;
  };
  const asked = (bridge: FakeBridge) => bridge.argsOf('CheckSettings').map(([config]) => config as AppConfig);

  it('asks the program about each change and shows its problems beside the fields', async () => {
    const bridge = installFakeBridge();
    bridge.handle('CheckSettings', (config: AppConfig) =>
      config.scoreMode.targetCol === '成绩'
        ? { problems: { targetCol: '成绩列只能是列字母，例如 B（现在是「成绩」）', startRow: '姓名开始行至少是 1' } }
        : { problems: {}, settings: config },
    );
    const user = await renderApp();
    await waitFor(() => expect(asked(bridge)).toEqual([savedConfig()]));
    await user.clear(field('成绩列'));
    await user.type(field('成绩列'), '成绩');
    await waitFor(() => expect(problemOf('成绩列')).toBe('成绩列只能是列字母，例如 B（现在是「成绩」）'));
    expect(asked(bridge).map((config) => config.scoreMode.targetCol)).toEqual(['B', '', '成', '成绩']);
    expect(problemOf('姓名开始行')).toBe('姓名开始行至少是 1');
    expect(problemOf('姓名列')).toBeUndefined();
    expect([field('成绩列'), field('姓名开始行'), field('姓名列')].map((f) => f.getAttribute('aria-invalid'))).toEqual([
      'true', 'true', null,
    ]);

    await user.type(field('成绩列'), '{Backspace}{Backspace}C');
    await waitFor(() => expect(problemOf('成绩列')).toBeUndefined());
    expect(problemOf('姓名开始行')).toBeUndefined();
  });

  it('shows only the answer to the latest question when an earlier one comes back last', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    await waitFor(() => expect(asked(bridge)).toHaveLength(1));
    const first = deferred<SettingsCheck>();
    const second = deferred<SettingsCheck>();
    const answers = [first.promise, second.promise];
    bridge.handle('CheckSettings', () => answers.shift());
    await user.type(field('姓名列'), 'x');
    await user.type(field('姓名列'), 'y');
    await act(async () => second.resolve({ problems: { nameCol: '姓名列只能是列字母，例如 A（现在是「Axy」）' } }));
    await act(async () => first.resolve({ problems: {}, settings: savedConfig() }));
    expect(problemOf('姓名列')).toBe('姓名列只能是列字母，例如 A（现在是「Axy」）');
  });

  it('asks about the symbol mode when its tab is shown, and names its column', async () => {
    const bridge = installFakeBridge();
    bridge.handle('CheckSettings', (config: AppConfig) =>
      config.inputMode === 'symbol' ? { problems: { targetCol: '符号列只能是列字母，例如 B（现在是「出勤」）' } } : { problems: {} },
    );
    const user = await renderApp();
    await user.click(screen.getByRole('tab', { name: '录入符号' }));
    await waitFor(() => expect(problemOf('符号列')).toBe('符号列只能是列字母，例如 B（现在是「出勤」）'));
  });

  it('takes the cleaned column from the answer on leaving the field, unless it was typed over meanwhile', async () => {
    const bridge = installFakeBridge();
    const clean = (config: AppConfig) => ({
      problems: {},
      settings: { ...config, scoreMode: { ...config.scoreMode, nameCol: 'C', targetCol: 'D' } },
    });
    bridge.handle('CheckSettings', clean);
    const user = await renderApp();
    await user.clear(field('成绩列'));
    await user.type(field('成绩列'), ' ｄ ');
    expect(field('成绩列').value).toBe(' ｄ ');
    await user.click(field('姓名列'));
    await waitFor(() => expect(field('成绩列').value).toBe('D'));

    const held = deferred<SettingsCheck>();
    bridge.handle('CheckSettings', () => held.promise);
    await user.clear(field('姓名列'));
    await user.type(field('姓名列'), 'c');
    await user.click(field('成绩列'));
    await user.click(field('姓名列'));
    await user.type(field('姓名列'), 'x');
    await act(async () => held.resolve(clean(savedConfig())));
    expect(field('姓名列').value).toBe('cx');
  });

  it('locks the mode, its fields and the symbol from the start until the stop', async () => {
    const bridge = installFakeBridge();
    bridge.handle('LoadConfig', () => ({ ...savedConfig(), inputMode: 'symbol' }));
    const started = deferred();
    bridge.handle('StartCapturing', () => started.promise);
    const user = await renderApp();
    const controls = () => [
      ...['姓名列', '姓名开始行', '符号列', '符号'].map((label) => field(label).disabled),
      ...screen.getAllByRole('tab').map((tab) => (tab as HTMLButtonElement).disabled),
    ];
    expect(controls()).toEqual([false, false, false, false, false, false]);
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect(controls()).toEqual([true, true, true, true, true, true]));
    bridge.run = { ...bridge.run, version: 2, capturing: true, mode: 'symbol' };
    await act(async () => started.resolve());
    expect(screen.getByText('录入进行中，列、开始行、符号和录入模式已锁定')).toBeTruthy();
    expect(controls()).toEqual([true, true, true, true, true, true]);

    await user.click(screen.getByRole('button', { name: '停止录入' }));
    await waitFor(() => expect(controls()).toEqual([false, false, false, false, false, false]));
    expect(screen.queryByText(/已锁定/)).toBeNull();
  });

  it('shows the mode of the running run, whatever this page had chosen', async () => {
    const bridge = installFakeBridge();
    await renderApp();
    expect(screen.getByRole('tab', { name: '录入成绩' }).getAttribute('aria-selected')).toBe('true');
    await act(async () => void bridge.publish({ capturing: true, mode: 'symbol' }));
    expect(screen.getByRole('tab', { name: '录入符号' }).getAttribute('aria-selected')).toBe('true');
    expect(field('符号').value).toBe('✔️');
    expect(screen.getByText('录入符号快速开始')).toBeTruthy();
  });

  it('shows the fields of the chosen mode', async () => {
    installFakeBridge();
    const user = await renderApp();
    expect(screen.queryByLabelText('符号')).toBeNull();
    expect(screen.getByText('录入成绩快速开始')).toBeTruthy();
    await user.click(screen.getByRole('tab', { name: '录入符号' }));
    expect((screen.getByLabelText('符号列') as HTMLInputElement).value).toBe('C');
    expect((screen.getByLabelText('符号') as HTMLInputElement).value).toBe('✔️');
    expect(screen.getByText('录入符号快速开始')).toBeTruthy();
    expect(screen.getByText('2. 对着麦克风连续说出姓名即可。')).toBeTruthy();
  });
});

describe('full mark', () => {
  const field = () => screen.getByLabelText('满分') as HTMLInputElement;
  const problem = () => {
    const id = field().getAttribute('aria-describedby');
    return id ? document.getElementById(id)?.textContent : undefined;
  };
  // The program's word on the full mark as typed.
  const checkFullMark = (bridge: FakeBridge) =>
    bridge.handle('CheckSettings', (config: AppConfig) =>
      config.fullMark === null
        ? { problems: { fullMark: '满分未填写' } }
        : config.fullMark !== undefined && config.fullMark > 999
          ? { problems: { fullMark: '满分要填 1 到 999 的整数' } }
          : { problems: {}, settings: config },
    );

  it('shows the saved full mark beside the score column and the program\'s problem with it as it is typed', async () => {
    const bridge = installFakeBridge();
    bridge.handle('LoadConfig', () => ({ ...savedConfig(), fullMark: 120 }));
    checkFullMark(bridge);
    const user = await renderApp();
    await waitFor(() => expect(field().value).toBe('120'));
    await user.clear(field());
    await waitFor(() => expect(problem()).toBe('满分未填写'));
    await user.type(field(), '1000');
    await waitFor(() => expect(problem()).toBe('满分要填 1 到 999 的整数'));
    await user.clear(field());
    await user.type(field(), '150');
    await waitFor(() => expect(problem()).toBeUndefined());
  });

  it('starts nothing with a full mark the program refuses, and saves the one typed', async () => {
    const bridge = installFakeBridge();
    checkFullMark(bridge);
    const user = await renderApp();
    await user.clear(field());
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect(logLines().at(-1)).toBe('满分未填写'));
    expect(bridge.argsOf('SaveConfig')).toEqual([]);

    await user.type(field(), '150');
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect(bridge.argsOf('StartCapturing')).toHaveLength(1));
    expect(lastSaved(bridge)).toEqual({ ...savedConfig(), fullMark: 150 });
  });

  it('is locked during a run like the columns, and belongs to score mode only', async () => {
    installFakeBridge();
    const user = await renderApp();
    expect(field().value).toBe('100');
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect(field().disabled).toBe(true));
    await user.click(screen.getByRole('button', { name: '停止录入' }));
    await user.click(screen.getByRole('tab', { name: '录入符号' }));
    expect(screen.queryByLabelText('满分')).toBeNull();
  });
});

describe('symbol that looks like a number', () => {
  it.each([
    { symbol: '+1', hint: '将写入数字 1' },
    { symbol: '1', hint: '将写入数字 1' },
    { symbol: '-0.5', hint: '将写入数字 -0.5' },
    { symbol: '50%', hint: '将写入数字 0.5' },
    { symbol: '=1', hint: '将写入公式 =1，单元格显示其结果' },
    { symbol: '√', hint: undefined },
    { symbol: '1班', hint: undefined },
    { symbol: '=', hint: undefined },
  ])('"$symbol" says: $hint', async ({ symbol, hint }) => {
    installFakeBridge();
    const user = await renderApp();
    await user.click(screen.getByRole('tab', { name: '录入符号' }));
    await user.clear(screen.getByLabelText('符号'));
    await user.type(screen.getByLabelText('符号'), symbol);
    if (hint) {
      expect(screen.getByText(hint)).toBeTruthy();
    } else {
      expect(screen.queryByText(/^将写入/)).toBeNull();
      expect(screen.queryByLabelText('原样写入')).toBeNull();
    }
  });

  it('is written as the text it is when the teacher picks 原样写入, which the start saves', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    await user.click(screen.getByRole('tab', { name: '录入符号' }));
    await user.clear(screen.getByLabelText('符号'));
    await user.type(screen.getByLabelText('符号'), '+1');
    await user.click(screen.getByLabelText('原样写入'));
    expect(screen.getByText('将按原样写入文本「+1」')).toBeTruthy();
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect(bridge.argsOf('StartCapturing')).toHaveLength(1));
    expect(lastSaved(bridge)).toEqual({
      ...savedConfig(),
      inputMode: 'symbol',
      symbolMode: { ...savedConfig().symbolMode, symbol: '+1' },
      symbolAsText: true,
    });
  });
});

describe('input device', () => {
  it('shows the fixed local microphone until the phone input is known to be available', async () => {
    const bridge = installFakeBridge();
    bridge.handle('IsPhoneMicEnabled', () => false);
    await renderApp();
    expect(screen.getByText('电脑麦克风（本机）')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '手机麦克风' })).toBeNull();
  });

  it('saves the whole store on a switch, logs a failed save and keeps the new choice', async () => {
    const bridge = installFakeBridge();
    bridge.fail('SaveConfig', '拒绝访问');
    bridge.handle('GetPhoneMicInfo', () => new Promise(() => {}));
    const user = await renderApp();
    await user.type(screen.getByLabelText('姓名列'), 'x');
    await user.click(await screen.findByRole('button', { name: '手机麦克风' }));
    await waitFor(() => expect(logLines().at(-1)).toBe('保存配置失败: 拒绝访问'));
    expect(lastSaved(bridge)).toEqual({ ...savedConfig(), audioInput: 'phone', scoreMode: { ...savedConfig().scoreMode, nameCol: 'Ax' } });
    expect(screen.getByRole('button', { name: '手机麦克风' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('2. 对着手机麦克风说出：“张三95 李四81”')).toBeTruthy();

    await user.click(screen.getByRole('button', { name: '手机麦克风' }));
    expect(bridge.argsOf('SaveConfig')).toHaveLength(1); // same value: nothing to save
  });

  it('cannot be switched during a capture run', async () => {
    const bridge = installFakeBridge();
    bridge.run = { ...bridge.run, capturing: true, mode: 'score' };
    const user = await renderApp();
    const phone = (await screen.findByRole('button', { name: '手机麦克风' })) as HTMLButtonElement;
    await waitFor(() => expect(phone.disabled).toBe(true));
    await user.click(phone);
    expect(bridge.argsOf('SaveConfig')).toEqual([]);
    expect(phone.getAttribute('aria-pressed')).toBe('false');
  });
});

describe('phone box', () => {
  it('shows the placeholder and the waiting line before the first answer', async () => {
    const bridge = installFakeBridge();
    bridge.handle('LoadConfig', () => ({ ...savedConfig(), audioInput: 'phone' }));
    bridge.handle('GetPhoneMicInfo', () => new Promise(() => {}));
    await renderApp();
    expect(await screen.findByText('正在启动服务…')).toBeTruthy();
    expect(screen.getByText('等待手机连接推流…')).toBeTruthy();
    expect(screen.getByText('手机连同一 Wi‑Fi 后扫码，或在手机浏览器打开：')).toBeTruthy();
    expect(screen.getByText('证书警告时点“高级”→“继续前往”，再点“开始拾音”')).toBeTruthy();
  });

  it.each([
    { info: phoneInfo({ connected: true, device: '192.168.1.57' }), line: '手机已连接（192.168.1.57）', cls: 'phone-connected' },
    { info: phoneInfo({ connected: true }), line: '手机已连接', cls: 'phone-connected' },
    {
      info: phoneInfo({ running: false, message: '未找到本机局域网 IP，请确认电脑已连接 Wi-Fi 或网线' }),
      line: '启动失败：未找到本机局域网 IP，请确认电脑已连接 Wi-Fi 或网线',
      cls: 'phone-failed',
    },
    { info: phoneInfo({ running: false }), line: '等待手机连接推流…', cls: 'phone-waiting' },
    { info: phoneInfo({ message: '已启动' }), line: '等待手机连接推流…', cls: 'phone-waiting' },
  ])('status line $line', async ({ info, line, cls }) => {
    const bridge = installFakeBridge();
    bridge.handle('LoadConfig', () => ({ ...savedConfig(), audioInput: 'phone' }));
    bridge.handle('GetPhoneMicInfo', () => info);
    await renderApp();
    const status = await screen.findByText(line);
    expect(status.classList.contains(cls)).toBe(true);
  });

  it('polls every 2 s only while the phone input is chosen, drops late answers and redraws the QR code for a new url', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const toCanvas = vi.mocked(QRCode.toCanvas);
    toCanvas.mockClear();
    const bridge = installFakeBridge();
    bridge.handle('LoadConfig', () => ({ ...savedConfig(), audioInput: 'phone' }));
    const answers = [
      phoneInfo({ url: 'https://192.168.1.23:8463/?token=a' }),
      phoneInfo({ url: 'https://192.168.1.23:8463/?token=a' }),
      phoneInfo({ url: 'https://192.168.1.23:8464/?token=b' }),
    ];
    const late = deferred<PhoneMicInfo>();
    let calls = 0;
    bridge.handle('GetPhoneMicInfo', () => {
      calls++;
      if (calls <= answers.length) return answers[calls - 1];
      return calls === answers.length + 1 ? late.promise : new Promise(() => {});
    });
    const user = await renderApp();
    await screen.findByLabelText('手机扫码地址');
    expect(bridge.argsOf('GetPhoneMicInfo')).toHaveLength(1);
    expect(screen.getByText('https://192.168.1.23:8463/?token=a')).toBeTruthy(); // the address, to type or copy

    await act(() => vi.advanceTimersByTimeAsync(2 * PHONE_POLL_MS));
    expect(bridge.argsOf('GetPhoneMicInfo')).toHaveLength(3);
    expect(toCanvas.mock.calls.map(([, url, opts]) => [url, opts])).toEqual([
      ['https://192.168.1.23:8463/?token=a', { width: 84, margin: 1 }],
      ['https://192.168.1.23:8464/?token=b', { width: 84, margin: 1 }],
    ]);
    expect(screen.getByText('https://192.168.1.23:8464/?token=b')).toBeTruthy();

    await act(() => vi.advanceTimersByTimeAsync(PHONE_POLL_MS)); // the fourth call stays open
    await user.click(screen.getByRole('button', { name: '电脑麦克风' }));
    await act(async () => late.resolve(phoneInfo({ connected: true, device: '10.0.0.9' })));
    await act(() => vi.advanceTimersByTimeAsync(3 * PHONE_POLL_MS));
    expect(bridge.argsOf('GetPhoneMicInfo')).toHaveLength(4);

    await user.click(screen.getByRole('button', { name: '手机麦克风' }));
    await waitFor(() => expect(bridge.argsOf('GetPhoneMicInfo')).toHaveLength(5));
    expect(screen.queryByText(/已连接/)).toBeNull();
  });

  it('stops polling when another screen is shown', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const bridge = installFakeBridge();
    bridge.handle('LoadConfig', () => ({ ...savedConfig(), audioInput: 'phone' }));
    bridge.handle('GetPhoneMicInfo', () => phoneInfo({}));
    const user = await renderApp();
    await waitFor(() => expect(bridge.argsOf('GetPhoneMicInfo')).toHaveLength(1));
    await user.click(screen.getByTitle('设置'));
    await act(() => vi.advanceTimersByTimeAsync(3 * PHONE_POLL_MS));
    expect(bridge.argsOf('GetPhoneMicInfo')).toHaveLength(1);
  });
});

describe('sound settings', () => {
  it('shows the loaded choices, and saves a change at once', async () => {
    const bridge = installFakeBridge();
    bridge.handle('LoadConfig', () => ({ ...savedConfig(), soundCues: false, readBack: true }));
    const user = await renderApp();
    const cues = screen.getByLabelText('提示音') as HTMLInputElement;
    const readBack = screen.getByLabelText('语音播报') as HTMLInputElement;
    expect([cues.checked, readBack.checked]).toEqual([false, true]);
    expect(screen.getByText('语音播报会念出姓名和成绩，教室里的学生也能听到。')).toBeTruthy();

    await user.click(readBack);
    await waitFor(() => expect(lastSaved(bridge)).toEqual({ ...savedConfig(), soundCues: false, readBack: false }));
    await user.click(cues);
    await waitFor(() => expect(lastSaved(bridge)).toEqual({ ...savedConfig(), soundCues: true, readBack: false }));
  });

  it('can be switched during a run: the program applies the switch to the run at once', async () => {
    const bridge = installFakeBridge();
    bridge.handle('LoadConfig', () => ({ ...savedConfig(), readBack: true }));
    const user = await renderApp();
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect(screen.getByRole('button', { name: '停止录入' })).toHaveProperty('disabled', false));
    const readBack = screen.getByLabelText('语音播报') as HTMLInputElement;
    expect(readBack.disabled).toBe(false);
    await user.click(readBack);
    await waitFor(() => expect(lastSaved(bridge)).toEqual({ ...savedConfig(), readBack: false }));
    expect(bridge.argsOf('SaveConfig')).toHaveLength(2); // the start's own, then the switch
  });

  it('shows a switch the program cannot sound as off, with the reason', async () => {
    const bridge = installFakeBridge();
    bridge.handle('LoadConfig', () => ({ ...savedConfig(), soundCues: true, readBack: true }));
    await renderApp();
    const cues = screen.getByLabelText('提示音') as HTMLInputElement;
    const readBack = screen.getByLabelText('语音播报') as HTMLInputElement;
    expect([cues.checked, readBack.checked]).toEqual([true, true]);

    act(() => void bridge.publish({ soundsOff: { cues: '', readBack: '电脑上没有可用的中文语音' } }));
    await waitFor(() => expect(readBack.checked).toBe(false));
    expect([cues.checked, cues.disabled, readBack.disabled]).toEqual([true, false, true]);
    expect(screen.getByRole('status').textContent).toBe('语音播报已关闭：电脑上没有可用的中文语音');

    act(() => void bridge.publish({ soundsOff: { cues: '找不到扬声器或耳机', readBack: '找不到扬声器或耳机' } }));
    await waitFor(() => expect(cues.checked).toBe(false));
    expect(cues.disabled).toBe(true);
    expect(screen.getByRole('status').textContent).toBe('提示音和语音播报已关闭：找不到扬声器或耳机');

    // A speaker plugged in: found at the next start, and the saved choices show again.
    act(() => void bridge.publish({ soundsOff: { cues: '', readBack: '' } }));
    await waitFor(() => expect([cues.checked, readBack.checked]).toEqual([true, true]));
    expect(screen.queryByRole('status')).toBeNull();
    expect(bridge.argsOf('SaveConfig')).toHaveLength(0); // what was saved stays as it was
  });
});
