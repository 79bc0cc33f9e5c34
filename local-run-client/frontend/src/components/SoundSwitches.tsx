import type { AppConfig, SoundsOff } from '../types';

type SoundChoice = Pick<Partial<AppConfig>, 'soundCues' | 'readBack'>;

interface Props {
  settings: AppConfig;
  // Why the program cannot sound each one (no speaker, no Chinese voice); such a switch shows as off.
  off: SoundsOff;
  // Saved at once; the program applies it at once, also to a running run.
  onChange: (patch: SoundChoice) => void;
}

// The cues and the read-back, in the main screen's top bar: seen at every window size, also while
// the phone's QR code fills the settings panel.
export function SoundSwitches({ settings, off, onChange }: Props) {
  const switches = [
    { field: 'soundCues', label: '提示音', why: off.cues },
    { field: 'readBack', label: '语音播报', why: off.readBack },
  ] as const;
  const offText =
    off.cues && off.cues === off.readBack
      ? `提示音和语音播报已关闭：${off.cues}`
      : switches
          .filter((s) => s.why)
          .map((s) => `${s.label}已关闭：${s.why}`)
          .join('；');
  return (
    <div className="sound-switches" role="group" aria-label="声音">
      {switches.map(({ field, label, why }) => (
        <label key={field} className="checkbox-row" title={why || undefined}>
          <input
            type="checkbox"
            checked={!why && settings[field] === true}
            disabled={!!why}
            onChange={(e) => onChange({ [field]: e.target.checked })}
          />
          {label}
        </label>
      ))}
      {offText ? (
        <span className="sound-off" role="status">
          {offText}
        </span>
      ) : (
        <span className="sound-hint">语音播报会念出姓名和成绩，教室里的学生也能听到。</span>
      )}
    </div>
  );
}
