import type { AppConfig } from '../types';

type SoundChoice = Pick<Partial<AppConfig>, 'soundCues' | 'readBack'>;

interface Props {
  settings: AppConfig;
  locked: boolean; // read at the start of a run, so they stay as they are during one
  onChange: (patch: SoundChoice) => void;
}

// The cues and the read-back, in the main screen's top bar: seen at every window size, also while
// the phone's QR code fills the settings panel.
export function SoundSwitches({ settings, locked, onChange }: Props) {
  return (
    <div className="sound-switches" role="group" aria-label="声音">
      <label className="checkbox-row">
        <input
          type="checkbox"
          checked={settings.soundCues === true}
          disabled={locked}
          onChange={(e) => onChange({ soundCues: e.target.checked })}
        />
        提示音
      </label>
      <label className="checkbox-row">
        <input
          type="checkbox"
          checked={settings.readBack === true}
          disabled={locked}
          onChange={(e) => onChange({ readBack: e.target.checked })}
        />
        语音播报
      </label>
      <span className="sound-hint">语音播报会念出姓名和成绩，教室里的学生也能听到。</span>
    </div>
  );
}
