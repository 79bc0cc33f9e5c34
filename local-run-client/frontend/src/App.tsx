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
import type { AppConfig, LogEventPayload } from './types';

export type Screen = 'main' | 'settings' | 'about';

export function App() {
  const [screen, setScreen] = useState<Screen>('main');
  const [settings, settingsRef, setSettings] = useRefState<AppConfig>(initialSettings());
  const [log, addLog] = useLog();
  const capture = useCapture(settingsRef, setSettings, addLog);

  useEffect(() => {
    let closed = false;
    let offLog = () => {};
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
      // After the load's own line, so that the program's lines waiting for the page come in below it.
      offLog = EventsOn('log-event', (payload) => {
        const { message, level } = (payload ?? {}) as LogEventPayload;
        addLog(message, level || 'system');
      });
    })();
    return () => {
      closed = true;
      offLog();
    };
  }, [addLog, setSettings]);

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
