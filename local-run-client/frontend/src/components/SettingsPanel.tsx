import { useId, type ReactNode, type RefObject } from 'react';
import type { AddLog } from '../state/log';
import { useSaveSettings, type SetSettings } from '../state/saveSettings';
import { symbolAsTyped } from '../state/settings';
import { useSettingsCheck, type ModeKey } from '../state/settingsCheck';
import type { AppConfig, AudioInput, InputMode, ModeConfig, PhoneMicInfo } from '../types';
import { PhoneBox } from './PhoneBox';

interface Props {
  settings: AppConfig;
  // The mode shown: the running run's, else the page's choice.
  mode: InputMode | '';
  setSettings: SetSettings;
  settingsRef: RefObject<AppConfig>;
  addLog: AddLog;
  locked: boolean; // starting or capturing: the input device, the mode and its fields may not change
  phoneAvailable: boolean;
  phoneInfo: PhoneMicInfo | null;
}

const MODES: Array<{ value: InputMode; label: string }> = [
  { value: 'score', label: '录入成绩' },
  { value: 'symbol', label: '录入符号' },
];

const INPUTS: Array<{ value: AudioInput; label: string }> = [
  { value: 'mic', label: '电脑麦克风' },
  { value: 'phone', label: '手机麦克风' },
];

const LOCKED_TITLE = '录入进行中：停止录入后才能修改';

// The attributes that tie an input to its label and to the problem shown under it.
interface InputIds {
  id: string;
  'aria-invalid'?: true;
  'aria-describedby'?: string;
}

// A field of the grid, with what is wrong with its value under it.
function Field({ label, problem, input }: { label: string; problem?: string; input: (ids: InputIds) => ReactNode }) {
  const id = useId();
  const problemId = `${id}-problem`;
  return (
    <div className="field">
      <label className="field-label" htmlFor={id}>
        {label}
      </label>
      {input(problem ? { id, 'aria-invalid': true, 'aria-describedby': problemId } : { id })}
      {problem && (
        <span className="field-problem" id={problemId}>
          {problem}
        </span>
      )}
    </div>
  );
}

interface TextFieldProps {
  label: string;
  value: string;
  onChange: (text: string) => void;
  locked: boolean;
}

function TextField({ label, value, onChange, locked }: TextFieldProps) {
  return (
    <Field
      label={label}
      input={(ids) => (
        <input
          {...ids}
          type="text"
          value={value}
          disabled={locked}
          title={locked ? LOCKED_TITLE : undefined}
          onChange={(e) => onChange(e.target.value)}
        />
      )}
    />
  );
}

interface ColumnFieldProps extends TextFieldProps {
  problem?: string;
  onLeave: () => void;
}

// Shown in capitals; on leaving the field the program's answer stores it as the run will use it.
function ColumnField({ label, value, onChange, problem, locked, onLeave }: ColumnFieldProps) {
  return (
    <Field
      label={label}
      problem={problem}
      input={(ids) => (
        <input
          {...ids}
          type="text"
          className="column-input"
          value={value}
          disabled={locked}
          title={locked ? LOCKED_TITLE : undefined}
          onChange={(e) => onChange(e.target.value)}
          onBlur={onLeave}
        />
      )}
    />
  );
}

interface NumberFieldProps {
  label: string;
  value: number | null;
  onChange: (value: number | null) => void;
  problem?: string;
  locked: boolean;
}

function NumberField({ label, value, onChange, problem, locked }: NumberFieldProps) {
  return (
    <Field
      label={label}
      problem={problem}
      input={(ids) => (
        <input
          {...ids}
          type="number"
          value={value ?? ''}
          disabled={locked}
          title={locked ? LOCKED_TITLE : undefined}
          onChange={(e) => onChange(e.target.value === '' || Number.isNaN(e.target.valueAsNumber) ? null : e.target.valueAsNumber)}
        />
      )}
    />
  );
}

// What the cell will hold when the symbol is typed into it, and the switch that writes it as the text it is.
function SymbolCellHint({ symbol, asText, onChange }: { symbol: string; asText: boolean; onChange: (asText: boolean) => void }) {
  const typed = symbolAsTyped(symbol);
  if (typed === null) return null;
  const stored = 'number' in typed ? `将写入数字 ${typed.number}` : `将写入公式 ${typed.formula}，单元格显示其结果`;
  return (
    <div className="symbol-hint">
      <p className="setting-hint">{asText ? `将按原样写入文本「${symbol.trim()}」` : stored}</p>
      <label className="checkbox-row">
        <input type="checkbox" checked={asText} onChange={(e) => onChange(e.target.checked)} />
        原样写入
      </label>
    </div>
  );
}

export function SettingsPanel({ settings, mode: shownMode, setSettings, settingsRef, addLog, locked, phoneAvailable, phoneInfo }: Props) {
  const modeKey: ModeKey = shownMode === 'symbol' ? 'symbolMode' : 'scoreMode';
  const mode = settings[modeKey];
  const { problems, cleanColumn } = useSettingsCheck(settings, shownMode, settingsRef, setSettings);
  const setField = (patch: Partial<ModeConfig>) =>
    setSettings((s) => ({ ...s, [modeKey]: { ...s[modeKey], ...patch } }));

  const saveChange = useSaveSettings(setSettings, settingsRef, addLog);

  const switchInput = async (value: AudioInput) => {
    if (locked || value === settingsRef.current.audioInput) return;
    await saveChange({ audioInput: value });
  };

  return (
    <aside className="settings-panel">
      <section>
        <h3 className="panel-heading">录入模式</h3>
        <div className="tabs" role="tablist">
          {MODES.map((m) => (
            <button
              key={m.value}
              type="button"
              role="tab"
              aria-selected={shownMode === m.value}
              className={shownMode === m.value ? 'tab active' : 'tab'}
              disabled={locked}
              title={locked ? LOCKED_TITLE : undefined}
              onClick={() => setSettings((s) => ({ ...s, inputMode: m.value }))}
            >
              {m.label}
            </button>
          ))}
        </div>
      </section>
      <hr />
      <section>
        <h3 className="panel-heading">电子表格设置</h3>
        <div className="field-grid">
          <ColumnField
            label="姓名列"
            value={mode.nameCol}
            onChange={(nameCol) => setField({ nameCol })}
            problem={problems.nameCol}
            locked={locked}
            onLeave={() => void cleanColumn(modeKey, 'nameCol')}
          />
          <NumberField
            label="姓名开始行"
            value={mode.startRow}
            onChange={(startRow) => setField({ startRow })}
            problem={problems.startRow}
            locked={locked}
          />
          <ColumnField
            label={modeKey === 'symbolMode' ? '符号列' : '成绩列'}
            value={mode.targetCol}
            onChange={(targetCol) => setField({ targetCol })}
            problem={problems.targetCol}
            locked={locked}
            onLeave={() => void cleanColumn(modeKey, 'targetCol')}
          />
          {modeKey === 'scoreMode' && (
            <NumberField
              label="满分"
              value={settings.fullMark ?? null}
              onChange={(fullMark) => setSettings((s) => ({ ...s, fullMark }))}
              problem={problems.fullMark}
              locked={locked}
            />
          )}
          {modeKey === 'symbolMode' && (
            <TextField label="符号" value={mode.symbol ?? ''} onChange={(symbol) => setField({ symbol })} locked={locked} />
          )}
        </div>
        {modeKey === 'symbolMode' && (
          <SymbolCellHint
            symbol={mode.symbol ?? ''}
            asText={settings.symbolAsText === true}
            onChange={(symbolAsText) => setSettings((s) => ({ ...s, symbolAsText }))}
          />
        )}
        {locked && (
          <p className="fields-locked">录入进行中，列、开始行、{modeKey === 'scoreMode' ? '满分' : '符号'}和录入模式已锁定</p>
        )}
      </section>
      <hr />
      <section>
        <h3 className="panel-heading">输入设备</h3>
        {phoneAvailable ? (
          <div className="switch" role="group" aria-label="输入设备">
            {INPUTS.map((input) => (
              <button
                key={input.value}
                type="button"
                aria-pressed={settings.audioInput === input.value}
                className={settings.audioInput === input.value ? 'switch-button active' : 'switch-button'}
                disabled={locked}
                onClick={() => void switchInput(input.value)}
              >
                {input.label}
              </button>
            ))}
          </div>
        ) : (
          <div className="device-fixed">电脑麦克风（本机）</div>
        )}
        {phoneAvailable && settings.audioInput === 'phone' && <PhoneBox info={phoneInfo} />}
      </section>
    </aside>
  );
}
