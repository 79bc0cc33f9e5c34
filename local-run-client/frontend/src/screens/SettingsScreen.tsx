import { useState, type RefObject } from 'react';
import { SaveConfig } from '../bridge';
import { ScreenHeader } from '../components/ScreenHeader';
import type { SetSettings } from '../state/saveSettings';
import { describeSensitivity } from '../state/sensitivity';
import type { AppConfig } from '../types';

interface Props {
  settings: AppConfig;
  setSettings: SetSettings;
  settingsRef: RefObject<AppConfig>;
  onBack: () => void;
}

export function SettingsScreen({ settings, setSettings, settingsRef, onBack }: Props) {
  const [value, setValue] = useState(settings.sensitivity);

  // Saved on every move, not only on release, so closing the window mid-drag loses nothing.
  const onInput = (next: number) => {
    const sensitivity = Math.round(next);
    setValue(sensitivity);
    setSettings((s) => ({ ...s, sensitivity }));
    SaveConfig(settingsRef.current).catch((err) => console.error('保存配置失败:', err));
  };

  const onAskChange = (askBeforeOverwrite: boolean) => {
    setSettings((s) => ({ ...s, askBeforeOverwrite }));
    SaveConfig(settingsRef.current).catch((err) => console.error('保存配置失败:', err));
  };

  return (
    <div className="screen">
      <ScreenHeader title="设置" onBack={onBack} />
      <div className="screen-body">
        <section className="card sensitivity">
          <label htmlFor="sensitivity" className="sensitivity-label">
            麦克风灵敏度
          </label>
          <div className="slider-row">
            <span className="slider-end">噪音大</span>
            <input
              id="sensitivity"
              type="range"
              min={1}
              max={100}
              step={1}
              value={value}
              onChange={(e) => onInput(e.target.valueAsNumber)}
            />
            <span className="slider-end">噪音小</span>
          </div>
          <p className="sensitivity-mode">{describeSensitivity(value)}</p>
          <div className="guide">
            <p>
              <b>💡 调节指南：</b>
            </p>
            <p>
              1. 如果<b>周围噪音大</b>或<b>总是识别出环境杂音</b>，请向<b>左</b>拖动滑块降低灵敏度（降噪增强）。
            </p>
            <p>
              2. 如果<b>周围噪音小</b>或<b>说话声音轻</b>，请向<b>右</b>拖动滑块提高灵敏度（人声更容易被拾取）。
            </p>
            <p>* 调整灵敏度会在下次点击“开始录入”时自动生效。</p>
          </div>
        </section>
        <section className="card overwrite-setting">
          <label className="checkbox-row">
            <input
              type="checkbox"
              checked={settings.askBeforeOverwrite === true}
              onChange={(e) => onAskChange(e.target.checked)}
            />
            覆盖已有成绩前询问
          </label>
          <p className="setting-hint">单元格里已有不同的值时，先问“改写”还是“跳过”；写入相同的值不问。</p>
        </section>
      </div>
    </div>
  );
}
