import { useCallback, useEffect, useState } from 'react';
import { EventsOn, LoadConfig, errorText } from './bridge';
import { ProgramEndedNotice } from './components/ProgramEndedNotice';
import { AboutScreen } from './screens/AboutScreen';
import { MainScreen } from './screens/MainScreen';
import { SettingsScreen } from './screens/SettingsScreen';
import { useCapture } from './state/capture';
import { useLog } from './state/log';
import { initialSettings, mergeLoadedConfig } from './state/settings';
import { useRefState } from './state/useRefState';
import type { AppConfig, AsrResultPayload, LogEventPayload } from './types';

export type Screen = 'main' | 'settings' | 'about';

export function App() {
  const [screen, setScreen] = useState<Screen>('main');
  const [settings, settingsRef, setSettings] = useRefState<AppConfig>(initialSettings());
  const [log, addLog] = useLog();
  const capture = useCapture(settingsRef, setSettings, addLog);
  const { handleRecords, clearPending, refreshProgress, stop } = capture;

  useEffect(() => {
    let closed = false;
    const unsubscribe: Array<() => void> = [];
    (async () => {
      try {
        const loaded = await LoadConfig();
        if (closed) return;
        setSettings((current) => mergeLoadedConfig(current, loaded));
        addLog('配置加载成功', 'system');
      } catch (err) {
        if (closed) return;
        addLog('加载配置失败: ' + errorText(err), 'error');
      }
      // Listening starts once the settings are in place, so queued records use the loaded symbol.
      unsubscribe.push(
        EventsOn('log-event', (payload) => {
          const { message, level } = (payload ?? {}) as LogEventPayload;
          addLog(message, level || 'system');
        }),
        EventsOn('asr_result_received', (payload) => {
          void handleRecords((payload as AsrResultPayload | null)?.records);
        }),
        EventsOn('whitelist', () => clearPending()),
        EventsOn('cell_written', () => void refreshProgress()),
        EventsOn('write_undone', () => void refreshProgress()),
        // The run's workbook or sheet is gone: stopping lists what was not written.
        EventsOn('sheet_gone', () => void stop()),
      );
    })();
    return () => {
      closed = true;
      unsubscribe.forEach((off) => off());
    };
  }, [addLog, clearPending, handleRecords, refreshProgress, setSettings, stop]);

  const showMain = useCallback(() => setScreen('main'), []);

  let current;
  switch (screen) {
    case 'settings':
      current = <SettingsScreen settings={settings} setSettings={setSettings} settingsRef={settingsRef} onBack={showMain} />;
      break;
    case 'about':
      current = <AboutScreen onBack={showMain} />;
      break;
    default:
      current = (
        <MainScreen
          settings={settings}
          setSettings={setSettings}
          settingsRef={settingsRef}
          log={log}
          addLog={addLog}
          capture={capture}
          onOpenSettings={() => setScreen('settings')}
          onOpenAbout={() => setScreen('about')}
        />
      );
  }
  return (
    <>
      {current}
      <ProgramEndedNotice />
    </>
  );
}
