import { Info, Settings, Undo2 } from 'lucide-react';
import { useEffect, useState, type RefObject } from 'react';
import { IsCapturing, IsPhoneMicEnabled } from '../bridge';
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
import { isSymbolMode } from '../state/settings';
import type { AppConfig } from '../types';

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

function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable;
}

// Digits pick a candidate and Escape skips, unless the user is typing or using a shortcut.
function useChooserKeys(capture: Capture) {
  const { pending, choose, skip } = capture;
  useEffect(() => {
    const item = pending[0];
    if (!item) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.ctrlKey || e.altKey || e.metaKey) return;
      if (isTextEntry(document.activeElement) || isTextEntry(e.target)) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        skip(item);
        return;
      }
      if (/^[1-9]$/.test(e.key)) {
        const candidate = item.candidates?.[Number(e.key) - 1];
        if (candidate) {
          e.preventDefault();
          void choose(item, candidate);
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [pending, choose, skip]);
}

// Ctrl+Z takes back the last write of the run, unless the user is editing a field (its own undo).
function useUndoKey(capture: Capture) {
  const { canUndo, undo } = capture;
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
  const { isCapturing, isInitCapture, setIsCapturing, refreshProgress } = capture;
  const [phoneAvailable, setPhoneAvailable] = useState(false);
  const phoneSelected = phoneAvailable && settings.audioInput === 'phone';
  const phoneInfo = usePhoneMicInfo(phoneSelected);
  const saveSettings = useSaveSettings(props.setSettings, props.settingsRef, props.addLog);

  // Asked each time the screen is shown: a run may have been stopped or started meanwhile.
  useEffect(() => {
    let shown = true;
    IsCapturing().then(
      (on) => {
        if (!shown) return;
        setIsCapturing(on === true);
        if (on === true) void refreshProgress();
      },
      () => {},
    );
    IsPhoneMicEnabled().then(
      (on) => shown && setPhoneAvailable(on === true),
      () => {},
    );
    return () => {
      shown = false;
    };
  }, [refreshProgress, setIsCapturing]);

  useChooserKeys(capture);
  useUndoKey(capture);
  const { progress } = capture;

  return (
    <div className="screen main-screen">
      <header className="bar bar-end main-bar">
        <SoundSwitches
          settings={settings}
          locked={isCapturing || isInitCapture}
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
          <QuickStart symbolMode={isSymbolMode(settings)} device={phoneSelected ? '手机麦克风' : '麦克风'} />
          {capture.pending.length > 0 && (
            <Chooser queue={capture.pending} onChoose={capture.choose} onSkip={capture.skip} />
          )}
          <div className="log-title">
            <h2>运行状态和结果</h2>
            {isCapturing && <RecordingIndicator />}
          </div>
          <LogPanel entries={props.log} />
        </div>
        <SettingsPanel
          settings={settings}
          setSettings={props.setSettings}
          settingsRef={props.settingsRef}
          addLog={props.addLog}
          locked={isCapturing || isInitCapture}
          phoneAvailable={phoneAvailable}
          phoneInfo={phoneInfo}
        />
      </div>
      <footer className="footer">
        <div>{isCapturing && <RecordingIndicator />}</div>
        <div className="footer-actions">
          <button
            type="button"
            className="primary"
            disabled={isCapturing || isInitCapture}
            onClick={() => void capture.start()}
          >
            开始录入
          </button>
          <button type="button" className="secondary" disabled={!isCapturing} onClick={() => void capture.stop()}>
            停止录入
          </button>
        </div>
        <div className="footer-review">
          {isCapturing && progress?.target && (
            <span className="entry-target" title="本次录入写入的工作簿和工作表">
              录入到：{progress.target}
            </span>
          )}
          {isCapturing && progress && (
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
            title={isCapturing ? '撤销上一条写入（Ctrl+Z）' : '撤销刚才那次录入的上一条写入（Ctrl+Z），下次开始录入前有效'}
            disabled={!capture.canUndo}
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
