import { act, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { deferred, installFakeBridge, savedConfig } from '../test/fakeBridge';
import { logLines, renderApp } from '../test/renderApp';
import type { AsrRecord, RosterEntry } from '../types';

const entry = (name: string, row: number): RosterEntry => ({ name, row, label: `第 ${row} 行` });
const ambiguous = (name: string, score: number, rows: number[]): AsrRecord => ({
  name,
  score,
  row: 0,
  label: '',
  candidates: rows.map((row) => entry(name, row)),
});

async function receive(bridge: ReturnType<typeof installFakeBridge>, records: AsrRecord[]) {
  await act(async () => bridge.emit('asr_result_received', { records }));
}

const chooser = () => screen.queryByRole('region', { name: '待确认' });

describe('recognised records', () => {
  it.each([
    { mode: 'score', score: 95, symbol: '✔️', written: '95', line: '张三 95' },
    { mode: 'score', score: 85.5, symbol: '✔️', written: '85.5', line: '张三 85.5' },
    { mode: 'score', score: 77.75, symbol: '✔️', written: '77.75', line: '张三 77.75' },
    { mode: 'symbol', score: 0, symbol: '✔️', written: '✔️', line: '张三' },
    { mode: 'symbol', score: 0, symbol: '到', written: '到', line: '张三' },
  ])('in $mode mode with score $score and symbol $symbol writes $written and logs $line', async ({ mode, score, symbol, written, line }) => {
    const bridge = installFakeBridge();
    bridge.handle('LoadConfig', () => ({ ...savedConfig(), inputMode: mode, symbolMode: { ...savedConfig().symbolMode, symbol } }));
    await renderApp();
    await receive(bridge, [{ name: '张三', score, row: 12, label: '第 12 行' }]);
    await waitFor(() => expect(logLines()).toContain(line));
    expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[12, written]]);
  });

  it('writes the current symbol field, saved or not, and follows a mode switch made during the run', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    await user.click(screen.getByRole('tab', { name: '录入符号' }));
    const symbolField = screen.getByLabelText('符号');
    await user.clear(symbolField);
    await user.type(symbolField, '√');
    await receive(bridge, [{ name: '李四', score: 0, row: 4, label: '第 4 行' }]);
    await user.click(screen.getByRole('tab', { name: '录入成绩' }));
    await receive(bridge, [{ name: '李四', score: 81, row: 4, label: '第 4 行' }]);
    await waitFor(() => expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[4, '√'], [4, '81']]));
    expect(bridge.argsOf('SaveConfig')).toEqual([]);
  });

  it('writes one, skips one without rows and queues one with candidates, then warns with the counts', async () => {
    const bridge = installFakeBridge();
    await renderApp();
    await receive(bridge, [
      { name: '张三', score: 95, row: 3, label: '第 3 行' },
      { name: '王五', score: 60, row: 0, label: '' },
      ambiguous('张伟', 88, [7, 9]),
    ]);
    await waitFor(() =>
      expect(logLines()).toEqual([
        '配置加载成功',
        '张三 95',
        '「王五」无法确定写入行，已跳过',
        '有 1 条同音/同名待确认（队列共 1 条），请选择写给谁',
      ]),
    );
    expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[3, '95']]);
    expect(within(chooser()!).getByText('「张伟」→ 88 写哪一位？')).toBeTruthy();
    expect(within(chooser()!).queryByText(/还有/)).toBeNull();

    await receive(bridge, [ambiguous('刘洋', 70, [5, 6])]);
    await waitFor(() => expect(logLines().at(-1)).toBe('有 1 条同音/同名待确认（队列共 2 条），请选择写给谁'));
  });

  it('shows twelve candidates with number badges on the first nine and a hint up to 9', async () => {
    const bridge = installFakeBridge();
    await renderApp();
    const rows = Array.from({ length: 12 }, (_, i) => i + 2);
    await receive(bridge, [ambiguous('张伟', 90, rows)]);
    const box = await screen.findByRole('region', { name: '待确认' });
    const buttons = within(box).getAllByRole('button', { name: /张伟/ });
    expect(buttons).toHaveLength(12);
    expect(buttons.map((b) => b.querySelector('.candidate-key')?.textContent ?? null)).toEqual([
      '1', '2', '3', '4', '5', '6', '7', '8', '9', null, null, null,
    ]);
    expect(within(box).getByText('按 1-9 直接选，Esc 跳过；也可以说“第一个”“第二个”或“跳过”')).toBeTruthy();

    const user = (await import('@testing-library/user-event')).default.setup();
    await user.click(buttons[10]);
    await waitFor(() => expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[12, '90']]));
    expect(logLines()).toContain('已确认：张伟（第 12 行） 90');
    expect(chooser()).toBeNull();
  });

  it('chooses by digit and skips by Escape, but not while typing or holding a modifier', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    await receive(bridge, [ambiguous('张伟', 95, [7, 9]), ambiguous('刘洋', 80, [5, 6])]);
    const box = await screen.findByRole('region', { name: '待确认' });
    expect(within(box).getByText('还有 1 条')).toBeTruthy();

    await user.keyboard('{Control>}2{/Control}');
    await user.keyboard('3'); // no third candidate
    expect(bridge.argsOf('WriteExcelCellAt')).toEqual([]);

    await user.keyboard('2');
    await waitFor(() => expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[9, '95']]));
    expect(logLines()).toContain('已确认：张伟（第 9 行） 95');
    expect(within(chooser()!).getByText('「刘洋」→ 80 写哪一位？')).toBeTruthy();
    expect(within(chooser()!).queryByText(/还有/)).toBeNull();

    await user.click(screen.getByLabelText('姓名列'));
    await user.keyboard('{Escape}1');
    expect(chooser()).not.toBeNull();
    expect(bridge.argsOf('WriteExcelCellAt')).toHaveLength(1);

    (document.activeElement as HTMLElement).blur();
    await user.keyboard('{Escape}');
    expect(chooser()).toBeNull();
    expect(logLines().at(-1)).toBe('同音/同名未确认，未写入：刘洋 80');
    expect(bridge.argsOf('WriteExcelCellAt')).toHaveLength(1);
  });

  it('logs the failure and still the record line when a write is rejected', async () => {
    const bridge = installFakeBridge();
    bridge.fail('WriteExcelCellAt', '行号 12 不在本次名单中');
    const user = await renderApp();
    await receive(bridge, [{ name: '张三', score: 95, row: 12, label: '第 12 行' }, ambiguous('张伟', 70, [7, 9])]);
    await waitFor(() =>
      expect(logLines().slice(1, 3)).toEqual(['写入失败: 行号 12 不在本次名单中', '张三 95']),
    );
    await user.keyboard('1');
    await waitFor(() =>
      expect(logLines().slice(-2)).toEqual(['写入失败: 行号 12 不在本次名单中', '已确认：张伟（第 7 行） 70']),
    );
  });

  it('finishes each write before the next one, across utterances', async () => {
    const bridge = installFakeBridge();
    const first = deferred();
    bridge.handle('WriteExcelCellAt', (row: number) => (row === 3 ? first.promise : undefined));
    await renderApp();
    await receive(bridge, [{ name: '张三', score: 95, row: 3, label: '第 3 行' }]);
    await receive(bridge, [{ name: '李四', score: 81, row: 4, label: '第 4 行' }]);
    expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[3, '95']]);
    await act(async () => first.resolve());
    await waitFor(() => expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[3, '95'], [4, '81']]));
    expect(logLines().slice(1)).toEqual(['张三 95', '李四 81']);
  });

  it('logs an utterance it could not handle and goes on with the next ones', async () => {
    const bridge = installFakeBridge();
    await renderApp();
    await receive(bridge, [null as unknown as AsrRecord]);
    await receive(bridge, [{ name: '李四', score: 81, row: 4, label: '第 4 行' }]);
    await waitFor(() => expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[4, '81']]));
    expect(logLines().slice(1, 2)[0]).toMatch(/^处理识别结果失败: /);
    expect(logLines().at(-1)).toBe('李四 81');
  });

  it('empties the queue silently when a new roster arrives', async () => {
    const bridge = installFakeBridge();
    await renderApp();
    await receive(bridge, [ambiguous('张伟', 95, [7, 9])]);
    await screen.findByRole('region', { name: '待确认' });
    const lines = logLines().length;
    await act(async () => bridge.emit('whitelist', { entries: [], duplicates: null, homophones: null }));
    expect(chooser()).toBeNull();
    expect(logLines()).toHaveLength(lines);
  });
});

describe('start and stop', () => {
  it('saves, starts, shows the recording state, and on stop logs unconfirmed items before stopping', async () => {
    const bridge = installFakeBridge();
    bridge.fail('StopCapturing', '停止时出错');
    const user = await renderApp();
    const start = screen.getByRole('button', { name: '开始录入' }) as HTMLButtonElement;
    const stop = screen.getByRole('button', { name: '停止录入' }) as HTMLButtonElement;
    expect(stop.disabled).toBe(true);

    await user.click(start);
    await waitFor(() => expect(start.disabled).toBe(true));
    expect(bridge.calls.map((c) => c.name).filter((n) => n === 'SaveConfig' || n === 'StartCapturing')).toEqual([
      'SaveConfig',
      'StartCapturing',
    ]);
    expect(bridge.argsOf('SaveConfig')[0]).toEqual([savedConfig()]);
    expect(screen.getAllByText('正在录音')).toHaveLength(2);
    expect(stop.disabled).toBe(false);

    await receive(bridge, [ambiguous('张伟', 95, [7, 9]), ambiguous('刘洋', 80, [5, 6])]);
    await screen.findByRole('region', { name: '待确认' });
    await user.click(stop);
    await waitFor(() =>
      expect(logLines().slice(-3)).toEqual([
        '未写入（同音/同名未确认）：张伟 → 95',
        '未写入（同音/同名未确认）：刘洋 → 80',
        '停止时出错',
      ]),
    );
    expect(chooser()).toBeNull();
    expect(start.disabled).toBe(false);
    expect(screen.queryByText('正在录音')).toBeNull();
  });

  it.each([
    { failing: 'SaveConfig', message: 'open config.json: permission denied', starts: 0 },
    { failing: 'StartCapturing', message: '姓名列为空，未读取到任何姓名', starts: 1 },
  ])('a failing $failing logs its message and leaves the controls stopped', async ({ failing, message, starts }) => {
    const bridge = installFakeBridge();
    bridge.fail(failing, message);
    const user = await renderApp();
    const start = screen.getByRole('button', { name: '开始录入' }) as HTMLButtonElement;
    await user.click(start);
    await waitFor(() => expect(logLines().at(-1)).toBe(message));
    expect(bridge.argsOf('StartCapturing')).toHaveLength(starts);
    expect(start.disabled).toBe(false);
    expect((screen.getByRole('button', { name: '停止录入' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('locks the start button and the input switch while starting', async () => {
    const bridge = installFakeBridge();
    const starting = deferred();
    bridge.handle('StartCapturing', () => starting.promise);
    const user = await renderApp();
    const phone = await screen.findByRole('button', { name: '手机麦克风' });
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect((phone as HTMLButtonElement).disabled).toBe(true));
    expect((screen.getByRole('button', { name: '开始录入' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => starting.resolve());
    expect(screen.getAllByText('正在录音')).toHaveLength(2);
    expect((phone as HTMLButtonElement).disabled).toBe(true);
  });

  it('takes the capture state from the back end each time the main screen is shown', async () => {
    const bridge = installFakeBridge();
    let capturing = false;
    bridge.handle('IsCapturing', () => capturing);
    const user = await renderApp();
    expect(screen.queryByText('正在录音')).toBeNull();
    await user.click(screen.getByTitle('关于'));
    capturing = true;
    await user.click(screen.getByTitle('返回'));
    await waitFor(() => expect(screen.getAllByText('正在录音')).toHaveLength(2));
  });
});

describe('review of the run', () => {
  const progress = (entered: number, missing: RosterEntry[]) => ({
    entered,
    total: 4,
    missing,
    target: '成绩.xlsx › 初一(3)班',
  });

  it('counts the entered rows during a run, lists the missing on demand and hides the count after stop', async () => {
    const bridge = installFakeBridge();
    let current = progress(0, [entry('张三', 2), entry('李四', 3), entry('王五', 7), entry('王五', 9)]);
    bridge.handle('GetEntryProgress', () => current);
    const user = await renderApp();
    expect(screen.queryByText(/已录入/)).toBeNull();
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await screen.findByText('已录入 0 / 4');
    expect(screen.getByText('录入到：成绩.xlsx › 初一(3)班')).toBeTruthy();

    current = progress(2, [entry('王五', 7), entry('王五', 9)]);
    await act(async () => bridge.emit('cell_written', { cell: 'B3' }));
    const count = await screen.findByText('已录入 2 / 4');
    await user.click(count);
    expect(logLines().at(-1)).toBe('未录入：王五（第 7 行）、王五（第 9 行）');

    await user.click(screen.getByRole('button', { name: '停止录入' }));
    await waitFor(() => expect(screen.queryByText(/已录入/)).toBeNull());
    expect(screen.queryByText(/录入到/)).toBeNull();
  });

  it('shows the count of the latest question when an earlier answer comes back last', async () => {
    const bridge = installFakeBridge();
    const atStart = deferred<ReturnType<typeof progress>>();
    let asked = 0;
    bridge.handle('GetEntryProgress', () => (++asked === 1 ? atStart.promise : progress(1, [])));
    const user = await renderApp();
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect(asked).toBe(1));
    await act(async () => bridge.emit('cell_written', { cell: 'B2' }));
    await screen.findByText('已录入 1 / 4');
    await act(async () => atStart.resolve(progress(0, [entry('张三', 2)])));
    expect(screen.getByText('已录入 1 / 4')).toBeTruthy();
    expect(screen.queryByText('已录入 0 / 4')).toBeNull();
  });

  it('stops the run when its sheet is gone', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect((screen.getByRole('button', { name: '停止录入' }) as HTMLButtonElement).disabled).toBe(false));
    await act(async () => bridge.emit('sheet_gone', {}));
    await waitFor(() => expect(bridge.argsOf('StopCapturing')).toHaveLength(1));
    expect((screen.getByRole('button', { name: '开始录入' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('keeps the undo after the stop until the next start, even one that fails', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    const undo = screen.getByRole('button', { name: '撤销' }) as HTMLButtonElement;
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await user.click(await screen.findByRole('button', { name: '停止录入' }));
    await waitFor(() => expect(bridge.argsOf('StopCapturing')).toHaveLength(1));
    expect(undo.disabled).toBe(false);
    await user.click(undo);
    await user.keyboard('{Control>}z{/Control}');
    await waitFor(() => expect(bridge.argsOf('UndoLastWrite')).toHaveLength(2));

    bridge.fail('StartCapturing', '未检测到麦克风');
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect(logLines().at(-1)).toBe('未检测到麦克风'));
    expect(undo.disabled).toBe(true);
    await user.keyboard('{Control>}z{/Control}');
    expect(bridge.argsOf('UndoLastWrite')).toHaveLength(2);
  });

  it('undoes by the button and by Ctrl+Z during a run, logs a refusal, and leaves Ctrl+Z to text fields', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    const undo = screen.getByRole('button', { name: '撤销' }) as HTMLButtonElement;
    expect(undo.disabled).toBe(true);
    await user.keyboard('{Control>}z{/Control}');
    expect(bridge.argsOf('UndoLastWrite')).toHaveLength(0);

    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect(undo.disabled).toBe(false));
    await user.click(undo);
    await waitFor(() => expect(bridge.argsOf('UndoLastWrite')).toHaveLength(1));

    bridge.fail('UndoLastWrite', '单元格 B5 已被修改，未撤销');
    await user.keyboard('{Control>}z{/Control}');
    await waitFor(() => expect(logLines().at(-1)).toBe('单元格 B5 已被修改，未撤销'));
    expect(bridge.argsOf('UndoLastWrite')).toHaveLength(2);

    await user.click(screen.getByRole('tab', { name: '录入符号' }));
    await user.click(screen.getByLabelText('符号'));
    await user.keyboard('{Control>}z{/Control}');
    await user.keyboard('{Control>}{Shift>}z{/Shift}{/Control}');
    expect(bridge.argsOf('UndoLastWrite')).toHaveLength(2);
  });
});

describe('replacing a value the cell already holds', () => {
  const record = (score: number): AsrRecord => ({ name: '张三', score, row: 12, label: '第 12 行' });

  // Whether the cell holds 95 already is the program's answer ("95.0" is 95 to the sheet).
  it.each([
    { holds: '', sameValue: false, asked: false },
    { holds: '  ', sameValue: false, asked: false },
    { holds: '95', sameValue: true, asked: false },
    { holds: '95.0', sameValue: true, asked: false },
    { holds: '85', sameValue: false, asked: true },
    { holds: '缺考', sameValue: false, asked: true },
  ])('a cell holding "$holds" before 95 is written: asked $asked', async ({ holds, sameValue, asked }) => {
    const bridge = installFakeBridge();
    bridge.handle('ReadExcelCellAt', () => ({ cell: 'B12', text: holds, sameValue }));
    await renderApp();
    await receive(bridge, [record(95)]);
    await waitFor(() => expect(bridge.argsOf('ReadExcelCellAt')).toEqual([[12, '95']]));
    if (asked) {
      const box = await screen.findByRole('region', { name: '待确认' });
      expect(within(box).getByText(`张三 B12 已有 ${holds}，改为 95？`)).toBeTruthy();
      expect(logLines().at(-1)).toBe(`「张三」B12 已有 ${holds}，改为 95 需要确认`);
      expect(bridge.argsOf('WriteExcelCellAt')).toEqual([]);
      expect(logLines()).not.toContain('张三 95');
    } else {
      await waitFor(() => expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[12, '95']]));
      expect(chooser()).toBeNull();
    }
  });

  it('1 or a click replaces, Escape keeps the old value, and stop names what was left unanswered', async () => {
    const bridge = installFakeBridge();
    bridge.handle('ReadExcelCellAt', () => ({ cell: 'B12', text: '85' }));
    const user = await renderApp();
    await receive(bridge, [record(70), record(71), record(72), record(73)]);
    await screen.findByText('还有 3 条');

    await user.keyboard('1');
    await waitFor(() => expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[12, '70']]));
    expect(logLines().at(-1)).toBe('已改写：张三 B12 85 → 70');
    await user.keyboard('{Escape}');
    expect(logLines().at(-1)).toBe('未改写，保留原值：张三 85');
    await user.click(screen.getByRole('button', { name: /改写/ }));
    await waitFor(() => expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[12, '70'], [12, '72']]));

    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await user.click(await screen.findByRole('button', { name: '停止录入' }));
    await waitFor(() => expect(logLines()).toContain('未写入（未确认改写）：张三 → 73'));
    expect(bridge.argsOf('WriteExcelCellAt')).toHaveLength(2);
  });

  // Any write replaces a formula, even one of the value it shows.
  it.each(['3', '95'])('a formula showing %s is replaced only when allowed, and the question says so', async (shows) => {
    const bridge = installFakeBridge();
    bridge.handle('ReadExcelCellAt', () => ({ cell: 'B12', text: shows, formula: true }));
    const user = await renderApp();
    await receive(bridge, [record(95)]);
    const box = await screen.findByRole('region', { name: '待确认' });
    expect(within(box).getByText(`张三 B12 已有 公式（显示 ${shows}），改为 95（公式将被替换）？`)).toBeTruthy();
    expect(bridge.argsOf('WriteExcelCellAt')).toEqual([]);
    await user.click(within(box).getByRole('button', { name: '跳过（保留公式）' }));
    expect(logLines().at(-1)).toBe(`未改写，保留原值：张三 公式（显示 ${shows}）`);

    await receive(bridge, [record(95)]);
    await screen.findByRole('region', { name: '待确认' });
    await user.keyboard('1');
    await waitFor(() => expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[12, '95']]));
    expect(logLines().at(-1)).toBe(`已改写：张三 B12 公式（显示 ${shows}） → 95`);
  });

  // The cell beside the name (a student number) and what the row already holds tell two students apart.
  it('the same-name chooser shows the cell beside each name and what the row holds, read once when it opens', async () => {
    const bridge = installFakeBridge();
    const cells: Record<number, { cell: string; text: string; formula: boolean; beside: string }> = {
      7: { cell: 'B7', text: '', formula: false, beside: '20240107' },
      9: { cell: 'B9', text: '60', formula: false, beside: '' },
      11: { cell: 'B11', text: '3', formula: true, beside: 'S11' },
    };
    bridge.handle('ReadExcelCellAt', (row: number) => {
      if (row === 13) throw new Error('读取 Excel 超时');
      return cells[row];
    });
    await renderApp();
    await receive(bridge, [ambiguous('张伟', 88, [7, 9, 11, 13])]);
    const box = await screen.findByRole('region', { name: '待确认' });
    const option = (row: number) => within(box).getByText(`第 ${row} 行`).closest('button')!;
    await waitFor(() => expect(within(option(9)).getByText('已有 60')).toBeTruthy());
    expect(within(option(7)).getByText('20240107 · 空')).toBeTruthy();
    expect(within(option(11)).getByText('S11 · 已有 公式（显示 3）')).toBeTruthy();
    expect(option(13).textContent).toBe('4张伟第 13 行');
    expect(bridge.argsOf('ReadExcelCellAt')).toEqual([[7, '88'], [9, '88'], [11, '88'], [13, '88']]);
  });

  it('asks again after a same-name choice when the chosen row holds another value', async () => {
    const bridge = installFakeBridge();
    bridge.handle('ReadExcelCellAt', (row: number) => ({ cell: `B${row}`, text: row === 9 ? '60' : '' }));
    const user = await renderApp();
    await receive(bridge, [ambiguous('张伟', 88, [7, 9])]);
    await screen.findByRole('region', { name: '待确认' });
    await user.keyboard('2');
    await screen.findByText('张伟 B9 已有 60，改为 88？');
    expect(bridge.argsOf('WriteExcelCellAt')).toEqual([]);
    await user.keyboard('1');
    await waitFor(() => expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[9, '88']]));
  });

  it('writes without reading the cell when the question is turned off', async () => {
    const bridge = installFakeBridge();
    bridge.handle('LoadConfig', () => ({ ...savedConfig(), askBeforeOverwrite: false }));
    bridge.handle('ReadExcelCellAt', () => ({ cell: 'B12', text: '85' }));
    await renderApp();
    await receive(bridge, [record(70)]);
    await waitFor(() => expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[12, '70']]));
    expect(bridge.argsOf('ReadExcelCellAt')).toEqual([]);
    expect(chooser()).toBeNull();
  });
});

describe('answering by voice', () => {
  const voice = (bridge: ReturnType<typeof installFakeBridge>, answer: unknown) =>
    act(async () => bridge.emit('voice_answer', answer));

  it.each([
    { question: 'chooser', answer: { choice: 2 }, writes: [[9, '88']], line: '已确认：张伟（第 9 行） 88' },
    { question: 'chooser', answer: { choice: 1 }, writes: [[7, '88']], line: '已确认：张伟（第 7 行） 88' },
    { question: 'chooser', answer: { choice: 3 }, writes: [], line: '没有第 3 个可选项' },
    { question: 'chooser', answer: { answer: 'replace' }, writes: [], line: '「改」只用于改写已有的成绩' },
    { question: 'chooser', answer: { answer: 'skip' }, writes: [], line: '同音/同名未确认，未写入：张伟 88' },
    { question: 'overwrite', answer: { answer: 'replace' }, writes: [[12, '70']], line: '已改写：张三 B12 85 → 70' },
    { question: 'overwrite', answer: { choice: 1 }, writes: [[12, '70']], line: '已改写：张三 B12 85 → 70' },
    { question: 'overwrite', answer: { choice: 2 }, writes: [], line: '没有第 2 个可选项' },
    { question: 'overwrite', answer: { answer: 'skip' }, writes: [], line: '未改写，保留原值：张三 85' },
  ])('a $question question answered with $answer', async ({ question, answer, writes, line }) => {
    const bridge = installFakeBridge();
    await renderApp();
    if (question === 'chooser') {
      await receive(bridge, [ambiguous('张伟', 88, [7, 9])]);
    } else {
      bridge.handle('ReadExcelCellAt', () => ({ cell: 'B12', text: '85' }));
      await receive(bridge, [{ name: '张三', score: 70, row: 12, label: '第 12 行' }]);
    }
    await screen.findByRole('region', { name: '待确认' });
    // The back end sounds the waiting cue and says whom it is about.
    expect(bridge.argsOf('AskingTeacher')).toEqual([[question === 'chooser' ? '张伟' : '张三']]);
    await voice(bridge, answer);
    await waitFor(() => expect(logLines().at(-1)).toBe(line));
    expect(bridge.argsOf('WriteExcelCellAt')).toEqual(writes);
    // A wrong answer leaves the question for another try.
    expect(chooser() !== null).toBe(writes.length === 0 && !line.startsWith('同音') && !line.startsWith('未改写'));
  });

  it('tells the back end while a question waits during a run; an answer without a question does nothing', async () => {
    const bridge = installFakeBridge();
    const user = await renderApp();
    await user.click(screen.getByRole('button', { name: '开始录入' }));
    await waitFor(() => expect(bridge.argsOf('SetQuestionWaiting')).toEqual([[false]]));
    await receive(bridge, [ambiguous('张伟', 88, [7, 9])]);
    await waitFor(() => expect(bridge.argsOf('SetQuestionWaiting')).toEqual([[false], [true]]));
    await voice(bridge, { choice: 2 });
    await waitFor(() => expect(bridge.argsOf('SetQuestionWaiting')).toEqual([[false], [true], [false]]));
    await voice(bridge, { choice: 1 });
    expect(bridge.argsOf('WriteExcelCellAt')).toEqual([[9, '88']]);
  });
});
