import { useEffect, useState } from 'react';
import { ReadExcelCellAt } from '../bridge';
import { heldText, type PendingItem } from '../state/capture';
import type { RosterEntry } from '../types';

// Digits 1-9 pick a candidate from the keyboard; later candidates are reached by click only.
export const MAX_NUMBERED = 9;

// What tells the rows of one name apart: the cell beside the name and what the target cell holds.
interface RowView {
  beside: string;
  held: string;
}

function rowViewText(view: RowView): string {
  const held = view.held === '' ? '空' : `已有 ${view.held}`;
  return view.beside === '' ? held : `${view.beside} · ${held}`;
}

// The rows of the first candidates, read once when the item is shown; a row that cannot be read is left out.
function useRowViews(item: PendingItem): Map<number, RowView> {
  const [views, setViews] = useState(new Map<number, RowView>());
  useEffect(() => {
    let shown = true;
    setViews(new Map());
    if (item.current !== undefined) return;
    void (async () => {
      const found = new Map<number, RowView>();
      for (const candidate of (item.candidates ?? []).slice(0, MAX_NUMBERED)) {
        try {
          const cell = await ReadExcelCellAt(candidate.row, item.value);
          const held = heldText({ current: cell?.text ?? '', formula: cell?.formula });
          found.set(candidate.row, { beside: cell?.beside ?? '', held });
        } catch {
          // No run, or the sheet did not answer: the row shows its label alone.
        }
        if (!shown) return;
      }
      setViews(found);
    })();
    return () => {
      shown = false;
    };
  }, [item]);
  return views;
}

interface Props {
  queue: PendingItem[];
  onChoose: (item: PendingItem, candidate: RosterEntry) => void;
  onSkip: (item: PendingItem) => void;
}

export function Chooser({ queue, onChoose, onSkip }: Props) {
  const item = queue[0];
  const candidates = item.candidates ?? [];
  const views = useRowViews(item);
  if (item.current !== undefined && candidates[0]) {
    const target = candidates[0];
    return (
      <section className="chooser" aria-label="待确认">
        <div className="chooser-question">
          <span className="chooser-tag">改写</span>
          <span className="chooser-text">
            {target.name} {item.cell} 已有 {heldText(item)}，改为 {item.value}
            {item.formula ? '（公式将被替换）' : ''}？
          </span>
          {queue.length > 1 && <span className="chooser-more">还有 {queue.length - 1} 条</span>}
        </div>
        <div className="chooser-options">
          <button type="button" className="candidate" onClick={() => onChoose(item, target)}>
            <span className="candidate-key">1</span>
            <span className="candidate-name">改写</span>
            <small className="candidate-label">{target.label}</small>
          </button>
          <button type="button" className="skip" onClick={() => onSkip(item)}>
            跳过（保留{item.formula ? '公式' : ` ${item.current}`}）
          </button>
        </div>
        <div className="chooser-hint">按 1 改写，Esc 跳过；也可以说“改”或“跳过”</div>
      </section>
    );
  }
  return (
    <section className="chooser" aria-label="待确认">
      <div className="chooser-question">
        <span className="chooser-tag">同音/同名</span>
        <span className="chooser-text">
          「{item.name}」→ {item.value} 写哪一位？
        </span>
        {queue.length > 1 && <span className="chooser-more">还有 {queue.length - 1} 条</span>}
      </div>
      <div className="chooser-options">
        {candidates.map((candidate, index) => (
          <button
            key={`${candidate.row}-${index}`}
            type="button"
            className="candidate"
            onClick={() => onChoose(item, candidate)}
          >
            {index < MAX_NUMBERED && <span className="candidate-key">{index + 1}</span>}
            <span className="candidate-name">{candidate.name}</span>
            <small className="candidate-label">{candidate.label}</small>
            {views.has(candidate.row) && <small className="candidate-held">{rowViewText(views.get(candidate.row)!)}</small>}
          </button>
        ))}
        <button type="button" className="skip" onClick={() => onSkip(item)}>
          跳过（不写入）
        </button>
      </div>
      {candidates.length > 0 && (
        <div className="chooser-hint">按 1-{Math.min(candidates.length, MAX_NUMBERED)} 直接选，Esc 跳过；也可以说“第一个”“第二个”或“跳过”</div>
      )}
    </section>
  );
}
