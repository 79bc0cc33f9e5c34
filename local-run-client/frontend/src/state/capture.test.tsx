import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { deferred, installFakeBridge, savedConfig, type FakeBridge } from '../test/fakeBridge';
import { logLines, renderApp } from '../test/renderApp';
import type { Choice, Question, RunState } from '../types';

const row = (name: string, n: number, detail = ''): Choice => ({ name, label: `第 ${n} 行`, detail });

const choose = (id: number, name: string, value: string, rows: number[]): Question => ({
  id,
  kind: 'choose',
  name,
  value,
  text: `「${name}」→ ${value} 写哪一位？`,
  choices: rows.map((n) => row(name, n, `20240${n} · B${n} 空`)),
  skip: '跳过（不写入）',
});

const overwrite = (id: number): Question => ({
  id,
  kind: 'overwrite',
  name: '张三',
  value: '70',
  text: '张三 B5 已有 85，改为 70？',
  choices: [{ name: '改写', label: '第 5 行', detail: 'B5 已有 85' }],
  skip: '跳过（保留 85）',
});

const running = (change: Partial<RunState> = {}): Partial<RunState> => ({
  capturing: true,
  mode: 'score',
  target: '成绩.xlsx › 初一(3)班',
  progress: { entered: 32, total: 45, missing: [], missingText: '王五（第 7 行）、赵六（第 9 行）' },
  canUndo: true,
  ...change,
});

const publish = (bridge: FakeBridge, change: Partial<RunState>) => act(async () => void bridge.publish(change));
const chooser = () => screen.queryByRole('region', { name: '待确认' });
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('the run as the program shows it', () => {
  it.each([
    {
      question: choose(7, '张伟', '95', [3, 10]),
      tag: '同音/同名',
      buttons: ['1张伟第 3 行202403 · B3 空', '2张伟第 10 行2024010 · B10 空', '跳过（不写入）'],
      hint: '按 1-2 直接选，Esc 跳过；也可以说“第一个”“第二个”或“跳过”',
    },
    {
      question: overwrite(8),
      tag: '改写',
      buttons: ['1改写第 5 行B5 已有 85', '跳过（保留 85）'],
      hint: '按 1 改写，Esc 跳过；也可以说“改”或“跳过”',
    },
    {
      question: { ...choose(9, '', '95', [4]), kind: 'nearest' as const, text: '没听清姓名：95 写给哪一位？' },
      tag: '没听清姓名',
      buttons: ['1第 4 行202404 · B4 空', '跳过（不写入）'],
      hint: '按 1 直接选，Esc 跳过；也可以说“第一个”“第二个”或“跳过”',
    },
    {
      question: {
        ...overwrite(10),
        kind: 'fullMark' as const,
        text: '张三 120 超过满分 100，仍然写入？',
        choices: [row('仍然写入', 5), row('写入，满分改为 120', 5, '本次录入不再询问')],
        skip: '跳过（不写入）',
      },
      tag: '超过满分',
      buttons: ['1仍然写入第 5 行', '2写入，满分改为 120第 5 行本次录入不再询问', '跳过（不写入）'],
      hint: '按 1-2 直接选，Esc 跳过；也可以说“第一个”“第二个”或“跳过”',
    },
  ])('shows a $question.kind question as the program words it', async ({ question, tag, buttons, hint }) => {
    const bridge = installFakeBridge();
    await renderApp();
    await publish(bridge, running({ questions: [question] }));
    const box = chooser()!;
    expect(box.querySelector('.chooser-tag')!.textContent).toBe(tag);
    expect(within(box).getByText(question.text)).toBeTruthy();
    expect(within(box).queryByText(/还有/)).toBeNull();
    expect(within(box).getAllByRole('button').map((b) => b.textContent)).toEqual(buttons);
    expect(within(box).getByText(hint)).toBeTruthy();
  });

  it('shows the first of the questions with the count behind it, numbering only nine choices', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    const rows = Array.from({ length: 12 }, (_, i) => i + 2);
    await publish(bridge, running({ questions: [choose(3, '张伟', '90', rows), overwrite(4), overwrite(5)] }));
    const box = chooser()!;
    expect(within(box).getByText('还有 2 条')).toBeTruthy();
    const choices = within(box).getAllByRole('button', { name: /张伟/ });
    expect(choices.map((b) => b.querySelector('.candidate-key')?.textContent ?? null)).toEqual([
      '1', '2', '3', '4', '5', '6', '7', '8', '9', null, null, null,
    ]);
    expect(within(box).getByText('按 1-9 直接选，Esc 跳过；也可以说“第一个”“第二个”或“跳过”')).toBeTruthy();
    await user.click(choices[10]);
    expect(bridge.argsOf('AnswerQuestion')).toEqual([[3, 11]]);
    // The question stays until the program says it is answered.
    expect(within(chooser()!).getByText('「张伟」→ 90 写哪一位？')).toBeTruthy();
    await publish(bridge, { questions: [overwrite(4), overwrite(5)] });
    expect(within(chooser()!).getByText('张三 B5 已有 85，改为 70？')).toBeTruthy();
    expect(within(chooser()!).getByText('还有 1 条')).toBeTruthy();
    await publish(bridge, { questions: [] });
    expect(chooser()).toBeNull();
  });

  it('shows the run in the footer: recording, target, count, undo; and none of it once stopped', async () => {
    const bridge = installFakeBridge();
    await renderApp();
    expect(screen.queryByText('正在录音')).toBeNull();
    expect(button('撤销').disabled).toBe(true);
    await publish(bridge, running());
    expect(screen.getAllByText('正在录音')).toHaveLength(2);
    expect(screen.getByText('录入到：成绩.xlsx › 初一(3)班')).toBeTruthy();
    expect(screen.getByText('已录入 32 / 45')).toBeTruthy();
    expect([button('开始录入').disabled, button('停止录入').disabled, button('撤销').disabled]).toEqual([true, false, false]);

    await publish(bridge, { capturing: false, progress: undefined, target: undefined });
    expect(screen.queryByText('正在录音')).toBeNull();
    expect(screen.queryByText(/录入到|已录入/)).toBeNull();
    expect([button('开始录入').disabled, button('停止录入').disabled, button('撤销').disabled]).toEqual([false, true, false]);
    await publish(bridge, { canUndo: false });
    expect(button('撤销').disabled).toBe(true);
  });

  it('logs the names still missing, or that the roster is complete, when the count is clicked', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    await publish(bridge, running());
    await user.click(screen.getByText('已录入 32 / 45'));
    expect(logLines().at(-1)).toBe('未录入：王五（第 7 行）、赵六（第 9 行）');
    await publish(bridge, running({ progress: { entered: 45, total: 45, missing: [], missingText: '' } }));
    await user.click(screen.getByText('已录入 45 / 45'));
    expect(logLines().at(-1)).toBe('名单已全部录入');
  });

  it('keeps the newest version it has seen, and asks again when one was missed', async () => {
    const bridge = installFakeBridge();
    await renderApp();
    await waitFor(() => expect(bridge.argsOf('GetRunState')).toHaveLength(1));
    const question = (version: number, q: Question[]) => ({ ...bridge.run, ...running(), version, questions: q });

    await act(async () => bridge.emit('run_state', question(2, [overwrite(4)])));
    await act(async () => bridge.emit('run_state', question(2, [])));
    await act(async () => bridge.emit('run_state', question(1, [])));
    expect(chooser()).not.toBeNull();
    expect(bridge.argsOf('GetRunState')).toHaveLength(1);

    // Versions 3 and 4 never came: the event shows 5, and the program is asked for the newest.
    bridge.run = question(6, [choose(9, '刘洋', '80', [5, 6])]);
    await act(async () => bridge.emit('run_state', question(5, [])));
    await waitFor(() => expect(bridge.argsOf('GetRunState')).toHaveLength(2));
    expect(within(chooser()!).getByText('「刘洋」→ 80 写哪一位？')).toBeTruthy();
  });

  it('asks for the run again when the program is connected again, and shows an older answer not over a newer event', async () => {
    const bridge = installFakeBridge();
    await renderApp();
    await waitFor(() => expect(bridge.argsOf('GetRunState')).toHaveLength(1));
    const late = deferred<RunState>();
    bridge.handle('GetRunState', () => late.promise);
    const before = { ...bridge.run, ...running(), version: 2, questions: [overwrite(4)] };
    act(() => bridge.emit('program-connection', false));
    act(() => bridge.emit('program-connection', true));
    expect(bridge.argsOf('GetRunState')).toHaveLength(2);
    await act(async () => bridge.emit('run_state', { ...before, version: 3, questions: [] }));
    await act(async () => late.resolve(before));
    expect(chooser()).toBeNull();
    expect(screen.getAllByText('正在录音')).toHaveLength(2);
  });

  it('shows the questions the program holds to a page opened later, as to the one before', async () => {
    const bridge = installFakeBridge();
    bridge.run = { ...bridge.run, ...running(), version: 40, questions: [choose(12, '张伟', '88', [7, 9])] };
    const user = await renderApp();
    await waitFor(() => expect(chooser()).not.toBeNull());
    cleanup();
    await renderApp();
    await waitFor(() => expect(within(chooser()!).getByText('「张伟」→ 88 写哪一位？')).toBeTruthy());
    expect(screen.getByText('已录入 32 / 45')).toBeTruthy();
    await user.keyboard('2');
    expect(bridge.argsOf('AnswerQuestion')).toEqual([[12, 2]]);
  });

  it('leaves the run to the program on the events it used to act on', async () => {
    const bridge = installFakeBridge();
    await renderApp();
    await publish(bridge, running({ questions: [overwrite(4)] }));
    const calls = bridge.calls.length;
    await act(async () => {
      bridge.emit('asr_result_received', { records: [{ name: '张三', score: 95, row: 12, label: '第 12 行' }] });
      bridge.emit('whitelist', { entries: [] });
      bridge.emit('cell_written', { cell: 'B3' });
      bridge.emit('sheet_gone', {});
    });
    expect(bridge.calls.slice(calls)).toEqual([]);
    expect(chooser()).not.toBeNull();
  });
});

describe('answers', () => {
  it('sends the question id with the digit, or 0 for Escape, unless typing, holding a modifier or past the choices', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    await publish(bridge, running({ questions: [choose(21, '张伟', '95', [7, 9]), overwrite(22)] }));

    await user.keyboard('{Control>}2{/Control}');
    await user.keyboard('{Alt>}1{/Alt}');
    await user.keyboard('3'); // no third choice
    expect(bridge.argsOf('AnswerQuestion')).toEqual([]);

    await user.keyboard('2');
    await publish(bridge, { questions: [overwrite(22)] });
    await user.keyboard('2'); // the overwrite question has one choice
    await user.keyboard('1');
    expect(bridge.argsOf('AnswerQuestion')).toEqual([[21, 2], [22, 1]]);

    // The fields are locked during a run; a question shown beside a free field must not take its keys.
    await publish(bridge, { capturing: false, questions: [overwrite(23)] });
    await user.click(screen.getByLabelText('姓名列'));
    await user.keyboard('{Escape}1');
    (document.activeElement as HTMLElement).blur();
    await user.keyboard('{Escape}');
    await user.click(button('跳过（保留 85）'));
    expect(bridge.argsOf('AnswerQuestion').slice(2)).toEqual([[23, 0], [23, 0]]);
  });

  it('logs a refused answer as a warning and changes nothing until the program says so', async () => {
    const bridge = installFakeBridge();
    bridge.fail('AnswerQuestion', '这个问题已经回答过了');
    const user = await renderApp();
    await publish(bridge, running({ questions: [overwrite(30)] }));
    await user.click(button(/^1改写/));
    await waitFor(() => expect(logLines().at(-1)).toBe('这个问题已经回答过了'));
    expect(screen.getByText('这个问题已经回答过了').closest('.log-line')!.className).toBe('log-line log-warn');
    expect(chooser()).not.toBeNull();
  });
});

describe('start and stop', () => {
  it('checks, puts the cleaned settings in place, saves them and starts; the controls stay locked until the run shows', async () => {
    const bridge = installFakeBridge();
    const cleaned = { ...savedConfig(), scoreMode: { nameCol: 'C', startRow: 2, targetCol: 'D' } };
    bridge.handle('CheckSettings', () => ({ problems: {}, settings: cleaned }));
    const starting = deferred();
    bridge.handle('StartCapturing', () => starting.promise);
    const user = await renderApp();
    await user.type(screen.getByLabelText('成绩列'), '{Backspace} d');
    await user.click(button('开始录入'));
    await waitFor(() => expect(bridge.argsOf('StartCapturing')).toHaveLength(1));
    expect(bridge.argsOf('SaveConfig')).toEqual([[cleaned]]);
    expect((screen.getByLabelText('成绩列') as HTMLInputElement).value).toBe('D');
    expect([button('开始录入').disabled, button('停止录入').disabled]).toEqual([true, true]);

    bridge.run = { ...bridge.run, ...running(), version: 2 };
    await act(async () => starting.resolve());
    expect([button('开始录入').disabled, button('停止录入').disabled]).toEqual([true, false]);
    expect(screen.getAllByText('正在录音')).toHaveLength(2);
  });

  it('logs each problem of the fields and saves and starts nothing', async () => {
    const bridge = installFakeBridge();
    bridge.handle('CheckSettings', () => ({
      problems: { targetCol: '成绩列只能是列字母，例如 B（现在是「成绩」）', nameCol: '姓名列未填写，请填列字母，例如 A' },
    }));
    const user = await renderApp();
    await user.click(button('开始录入'));
    await waitFor(() =>
      expect(logLines().slice(-2)).toEqual(['姓名列未填写，请填列字母，例如 A', '成绩列只能是列字母，例如 B（现在是「成绩」）']),
    );
    expect(bridge.argsOf('SaveConfig')).toEqual([]);
    expect(bridge.argsOf('StartCapturing')).toEqual([]);
    expect(button('开始录入').disabled).toBe(false);
  });

  it.each([
    { fails: 'SaveConfig', message: '拒绝访问', starts: 0 },
    { fails: 'StartCapturing', message: '未检测到麦克风', starts: 1 },
    { fails: 'CheckSettings', message: '程序没有回答', starts: 0 },
  ])('logs a failed $fails and unlocks the controls', async ({ fails, message, starts }) => {
    const bridge = installFakeBridge();
    bridge.fail(fails, message);
    const user = await renderApp();
    await user.click(button('开始录入'));
    await waitFor(() => expect(logLines().at(-1)).toBe(message));
    expect(bridge.argsOf('StartCapturing')).toHaveLength(starts);
    expect(button('开始录入').disabled).toBe(false);
    expect((screen.getByLabelText('成绩列') as HTMLInputElement).disabled).toBe(false);
  });

  it('stops by asking the program, and logs a failed stop', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    await user.click(button('开始录入'));
    await waitFor(() => expect(button('停止录入').disabled).toBe(false));
    await user.click(button('停止录入'));
    await waitFor(() => expect(button('开始录入').disabled).toBe(false));
    expect(bridge.argsOf('StopCapturing')).toHaveLength(1);

    await publish(bridge, running());
    bridge.fail('StopCapturing', '停止时出错');
    await user.click(button('停止录入'));
    await waitFor(() => expect(logLines().at(-1)).toBe('停止时出错'));
    expect(button('停止录入').disabled).toBe(false);
  });
});

describe('undo', () => {
  it('undoes by the button and by Ctrl+Z while the program allows it, logs a refusal, and leaves Ctrl+Z to text fields', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    await user.keyboard('{Control>}z{/Control}');
    expect(bridge.argsOf('UndoLastWrite')).toHaveLength(0);

    await publish(bridge, { canUndo: true });
    await user.click(button('撤销'));
    await user.keyboard('{Control>}z{/Control}');
    await waitFor(() => expect(bridge.argsOf('UndoLastWrite')).toHaveLength(2));

    bridge.fail('UndoLastWrite', '单元格 B5 已被修改，未撤销');
    await user.keyboard('{Control>}z{/Control}');
    await waitFor(() => expect(logLines().at(-1)).toBe('单元格 B5 已被修改，未撤销'));

    await user.click(screen.getByLabelText('姓名列'));
    await user.keyboard('{Control>}z{/Control}');
    (document.activeElement as HTMLElement).blur();
    await user.keyboard('{Control>}{Shift>}z{/Shift}{/Control}');
    expect(bridge.argsOf('UndoLastWrite')).toHaveLength(3);
  });
});
