import type { Question } from '../types';

// Digits 1-9 pick a choice from the keyboard; later choices are reached by click only.
const MAX_NUMBERED = 9;

const TAGS: Record<Question['kind'], string> = {
  choose: '同音/同名',
  nearest: '没听清姓名',
  overwrite: '改写',
  fullMark: '超过满分',
};

function hint(question: Question): string {
  if (question.kind === 'overwrite') return '按 1 改写，Esc 跳过；也可以说“改”或“跳过”';
  const numbered = Math.min(question.choices.length, MAX_NUMBERED);
  const keys = numbered === 1 ? '1' : `1-${numbered}`;
  return `按 ${keys} 直接选，Esc 跳过；也可以说“第一个”“第二个”或“跳过”`;
}

interface Props {
  question: Question;
  // How many more wait behind it.
  more: number;
  // 1 for the first choice, 0 to skip.
  onAnswer: (choice: number) => void;
}

// The oldest of the run's questions.
export function Chooser({ question, more, onAnswer }: Props) {
  return (
    <section className="chooser" aria-label="待确认">
      <div className="chooser-question">
        <span className="chooser-tag">{TAGS[question.kind]}</span>
        <span className="chooser-text">{question.text}</span>
        {more > 0 && <span className="chooser-more">还有 {more} 条</span>}
      </div>
      <div className="chooser-options">
        {question.choices.map((choice, index) => (
          <button key={index} type="button" className="candidate" onClick={() => onAnswer(index + 1)}>
            {index < MAX_NUMBERED && <span className="candidate-key">{index + 1}</span>}
            <span className="candidate-name">{choice.name}</span>
            <small className="candidate-label">{choice.label}</small>
            {choice.detail && <small className="candidate-held">{choice.detail}</small>}
          </button>
        ))}
        <button type="button" className="skip" onClick={() => onAnswer(0)}>
          {question.skip}
        </button>
      </div>
      {question.choices.length > 0 && <div className="chooser-hint">{hint(question)}</div>}
    </section>
  );
}
