import { Check, TriangleAlert, X } from 'lucide-react';
import { useEffect, useRef } from 'react';
import type { LogEntry } from '../state/log';

function LevelIcon({ level }: { level: string }) {
  switch (level) {
    case 'success':
      return <Check className="log-icon" size={13} aria-label="成功" />;
    case 'error':
      return <X className="log-icon" size={13} aria-label="错误" />;
    case 'warn':
      return <TriangleAlert className="log-icon" size={13} aria-label="警告" />;
    default:
      return null;
  }
}

const levelClass = (level: string) =>
  level === 'success' || level === 'error' || level === 'warn' ? `log-${level}` : 'log-info';

export function LogPanel({ entries }: { entries: LogEntry[] }) {
  const panel = useRef<HTMLDivElement>(null);

  // Runs after the new line is drawn, so the scroll height already includes it.
  useEffect(() => {
    const el = panel.current;
    el?.scrollTo?.({ top: el.scrollHeight, behavior: 'smooth' });
  }, [entries.length]);

  // A question box opening above the log makes it shorter: the newest line stays in sight.
  useEffect(() => {
    const el = panel.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => el.scrollTo?.({ top: el.scrollHeight }));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  return (
    <div className="log-panel" ref={panel} data-testid="log">
      {entries.map((entry, index) => (
        <div key={index} className={`log-line ${levelClass(entry.type)}`}>
          <span className="log-time">[{entry.time}]</span>
          <LevelIcon level={entry.type} />
          <span className="log-text">{entry.text}</span>
        </div>
      ))}
    </div>
  );
}
