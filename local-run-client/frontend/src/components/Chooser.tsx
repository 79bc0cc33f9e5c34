import type { PendingItem } from '../state/capture';
import type { RosterEntry } from '../types';

// Digits 1-9 pick a candidate from the keyboard; later candidates are reached by click only.
export const MAX_NUMBERED = 9;

interface Props {
  queue: PendingItem[];
  onChoose: (item: PendingItem, candidate: RosterEntry) => void;
  onSkip: (item: PendingItem) => void;
}

export function Chooser({ queue, onChoose, onSkip }: Props) {
  const item = queue[0];
  const candidates = item.candidates ?? [];
  if (item.current !== undefined && candidates[0]) {
    const target = candidates[0];
    return (
      <section className="chooser" aria-label="待确认">
        <div className="chooser-question">
          <span className="chooser-tag">改写</span>
          <span className="chooser-text">
            {target.name} {item.cell} 已有 {item.current}，改为 {item.value}？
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
            跳过（保留 {item.current}）
          </button>
        </div>
        <div className="chooser-hint">按 1 改写，Esc 跳过</div>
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
          </button>
        ))}
        <button type="button" className="skip" onClick={() => onSkip(item)}>
          跳过（不写入）
        </button>
      </div>
      {candidates.length > 0 && (
        <div className="chooser-hint">按 1-{Math.min(candidates.length, MAX_NUMBERED)} 直接选，Esc 跳过</div>
      )}
    </section>
  );
}
