import { ArrowLeft } from 'lucide-react';

export function ScreenHeader({ title, onBack }: { title: string; onBack: () => void }) {
  return (
    <header className="bar">
      <button type="button" className="icon-button" title="返回" aria-label="返回" onClick={onBack}>
        <ArrowLeft size={18} />
      </button>
      <h1 className="bar-title">{title}</h1>
    </header>
  );
}
