import { Info, Settings, Undo2 } from 'lucide-react';
import { useEffect, useState, type RefObject } from 'react';
import { IsPhoneMicEnabled } from '../bridge';
import { Chooser } from '../components/Chooser';
import { LogPanel } from '../components/LogPanel';
import { QuickStart } from '../components/QuickStart';
import { RecordingIndicator } from '../components/RecordingIndicator';
import { SettingsPanel } from '../components/SettingsPanel';
import { SoundSwitches } from '../components/SoundSwitches';
import type { Capture } from '../state/capture';
import type { AddLog, LogEntry } from '../state/log';
import { usePhoneMicInfo } from '../state/phoneMic';
import { useSaveSettings, type SetSettings } from '../state/saveSettings';
import type { AppConfig, SoundsOff } from '../types';

interface Props {
  settings: AppConfig;
  setSettings: SetSettings;
  settingsRef: RefObject<AppConfig>;
  log: LogEntry[];
  addLog: AddLog;
  capture: Capture;
  onOpenSettings: () => void;
  onOpenAbout: () => void;
}

const SOUNDS_ON: SoundsOff = { cues: '', readBack: '' };

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable;
}

// Digits pick a choice of the question shown and Escape skips it, unless the user is typing or using a shortcut.
function useChooserKeys(capture: Capture) {
  const question = capture.run.questions[0];
  const { answer } = capture;
  useEffect(() => {
    if (!question) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      if (isTextEntry(document.activeElement) || isTextEntry(e.target)) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        void answer(question, 0);
        return;
      }
      const choice = /^[1-9]$/.test(e.key) ? Number(e.key) : 0;
      if (choice > 0 && choice <= question.choices.length) {
        e.preventDefault();
        void answer(question, choice);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [question, answer]);
}

// Ctrl+Z takes back the last write of the run, unless the user is editing a field (its own undo).
function useUndoKey(capture: Capture) {
  const { undo } = capture;
  const { canUndo } = capture.run;
  useEffect(() => {
    if (!canUndo) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || e.key.toLowerCase() !== 'z') return;
      if (isTextEntry(document.activeElement) || isTextEntry(e.target)) return;
      e.preventDefault();
      void undo();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [canUndo, undo]);
}

export function MainScreen(props: Props) {
  const { settings, capture } = props;
  const { run } = capture;
  const { capturing, progress } = run;
  const locked = capturing || capture.starting;
  const [phoneAvailable, setPhoneAvailable] = useState(false);
  const phoneSelected = phoneAvailable && settings.audioInput === 'phone';
  const phoneInfo = usePhoneMicInfo(phoneSelected);
  const saveSettings = useSaveSettings(props.setSettings, props.settingsRef, props.addLog);

  useEffect(() => {
    let shown = true;
    IsPhoneMicEnabled().then(
      (on) => shown && setPhoneAvailable(on === true),
      () => {},
    );
    return () => {
      shown = false;
    };
  }, []);

  useChooserKeys(capture);
  useUndoKey(capture);
  // A run shows its own mode, whatever this page had chosen before it started (in another tab).
  const mode = (capturing && run.mode) || settings.inputMode;

  return (
    <div className="screen main-screen">
      <header className="bar bar-end main-bar">
        <SoundSwitches
          settings={settings}
          off={run.soundsOff ?? SOUNDS_ON}
          onChange={(patch) => void saveSettings(patch)}
        />
        <button type="button" className="icon-button" title="设置" aria-label="设置" onClick={props.onOpenSettings}>
          <Settings size={18} />
        </button>
        <button type="button" className="icon-button" title="关于" aria-label="关于" onClick={props.onOpenAbout}>
          <Info size={18} />
        </button>
      </header>
      <div className="main-body">
        <div className="main-left">
          <QuickStart symbolMode={mode === 'symbol'} device={phoneSelected ? '手机麦克风' : '麦克风'} />
          {run.questions.length > 0 && (
            <Chooser
              question={run.questions[0]}
              more={run.questions.length - 1}
              onAnswer={(choice) => void capture.answer(run.questions[0], choice)}
            />
          )}
          <div className="log-title">
            <h2>运行状态和结果</h2>
            {capturing && <RecordingIndicator />}
          </div>
          <LogPanel entries={props.log} />
        </div>
        <SettingsPanel
          settings={settings}
          mode={mode}
          setSettings={props.setSettings}
          settingsRef={props.settingsRef}
          addLog={props.addLog}
          locked={locked}
          phoneAvailable={phoneAvailable}
          phoneInfo={phoneInfo}
        />
      </div>
      <footer className="footer">
        <div>{capturing && <RecordingIndicator />}</div>
        <div className="footer-actions">
          <button
            type="button"
            className="primary"
            disabled={locked}
            onClick={() => void capture.start()}
          >
            开始录入
          </button>
          <button type="button" className="secondary" disabled={!capturing} onClick={() => void capture.stop()}>
            停止录入
          </button>
        </div>
        <div className="footer-review">
          {capturing && run.target && (
            <span className="entry-target" title="本次录入写入的工作簿和工作表">
              录入到：{run.target}
            </span>
          )}
          {capturing && progress && (
            <button
              type="button"
              className="progress-count"
              title="点击查看未录入的姓名"
              onClick={capture.logMissing}
            >
              已录入 {progress.entered} / {progress.total}
            </button>
          )}
          <button
            type="button"
            className="secondary"
            title={capturing ? '撤销上一条写入（Ctrl+Z）' : '撤销刚才那次录入的上一条写入（Ctrl+Z），下次开始录入前有效'}
            disabled={!run.canUndo}
            onClick={() => void capture.undo()}
          >
            <Undo2 size={16} />
            撤销
          </button>
        </div>
      </footer>
    </div>
  );
}
