import { Download, RotateCw } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import {
  ApplyUpdateAndRestart,
  CheckUpdate,
  EventsOn,
  GetAppVersion,
  OpenJournalFolder,
  StartUpdate,
  errorText,
} from '../bridge';
import { ScreenHeader } from '../components/ScreenHeader';
import {
  canCheck,
  checkAnswered,
  checkStarted,
  downloadStarted,
  failed,
  finished,
  formatSize,
  initialUpdateView,
  installStarted,
  progressed,
  type UpdateView,
} from '../state/update';
import { useRefState } from '../state/useRefState';
import type { UpdateFinished, UpdateInfo, UpdateProgress } from '../types';

function UpdateCard({ info }: { info: UpdateInfo }) {
  const repairFiles = info.repair_files?.length ? info.repair_files.join('、') : '未知';
  return (
    <div className="update-card">
      <div className="update-title">
        {info.has_update ? `发现新版本 v${info.latest_version}` : '当前版本文件不完整'}
      </div>
      <div>
        当前 v{info.current_version}
        {info.has_update && ` → 最新 v${info.latest_version}`}
      </div>
      {info.has_update && info.notes && <div className="update-notes">{info.notes}</div>}
      {info.needs_repair && <div>缺失或大小不符：{repairFiles}</div>}
      <div>
        需下载 {formatSize(info.total_size)}，共 {info.files?.length ?? 0} 个文件
      </div>
    </div>
  );
}

interface PanelProps {
  view: UpdateView;
  onDownload: () => void;
  onInstall: () => void;
}

function UpdatePanelContent({ view, onDownload, onInstall }: PanelProps) {
  switch (view.state) {
    case 'checking':
      return <p>正在检查更新…</p>;
    case 'latest':
      return <p>{view.status || '已是最新版本'}</p>;
    case 'available':
      return view.info ? (
        <>
          <UpdateCard info={view.info} />
          <button type="button" className="primary wide" onClick={onDownload}>
            <Download size={16} />
            {view.info.has_update ? '立即更新' : '修复文件'}
          </button>
        </>
      ) : null;
    case 'downloading':
      return (
        <>
          <div className="progress" role="progressbar" aria-valuenow={view.percent} aria-valuemin={0} aria-valuemax={100}>
            <div className="progress-fill" style={{ width: `${view.percent}%` }} />
          </div>
          <p className="progress-text">
            {view.status} {view.percent.toFixed(1)}%
          </p>
        </>
      );
    case 'ready':
      return (
        <>
          <p>更新已下载并校验通过，点击后程序将自动重启完成安装</p>
          <button type="button" className="primary wide" onClick={onInstall}>
            <RotateCw size={16} />
            重启并安装
          </button>
        </>
      );
    case 'applying':
      return <p>正在重启并安装…</p>;
    default:
      return null;
  }
}

// The folder of the daily journal files, shown in the system's file manager.
function JournalFolderLink() {
  const [error, setError] = useState('');
  const open = (e: MouseEvent) => {
    e.preventDefault();
    setError('');
    OpenJournalFolder().catch((err) => setError(errorText(err)));
  };
  return (
    <>
      <a href="#" className="check-link" onClick={open}>
        打开录入记录文件夹
      </a>
      {error && <p className="journal-error">{error}</p>}
    </>
  );
}

export function AboutScreen({ onBack }: { onBack: () => void }) {
  const [version, setVersion] = useState('');
  const [view, viewRef, setView] = useRefState<UpdateView>(initialUpdateView());
  // Answers that arrive after the screen was left belong to a discarded state.
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    GetAppVersion().then(
      (v) => shown.current && setVersion(v ?? ''),
      () => {},
    );
    const offs = [
      EventsOn('update_progress', (p) => setView((v) => progressed(v, p as UpdateProgress | null))),
      EventsOn('update_finished', (f) => setView((v) => finished(v, f as UpdateFinished | null))),
    ];
    return () => {
      shown.current = false;
      offs.forEach((off) => off());
    };
  }, [setView]);

  const run = async (begin: (v: UpdateView) => UpdateView, action: () => Promise<void>) => {
    setView(begin);
    try {
      await action();
    } catch (err) {
      if (shown.current) setView((v) => failed(v, errorText(err)));
    }
  };

  const check = (e: MouseEvent) => {
    e.preventDefault();
    if (!canCheck(viewRef.current.state)) return;
    void run(checkStarted, async () => {
      const info = await CheckUpdate();
      if (shown.current) setView((v) => checkAnswered(v, info));
    });
  };

  return (
    <div className="screen">
      <ScreenHeader title="关于" onBack={onBack} />
      <div className="screen-body about">
        <h1 className="app-name">青禾册</h1>
        {version && <p className="app-version">版本 v{version}</p>}
        {view.state !== 'idle' && (
          <div className="update-panel">
            <UpdatePanelContent
              view={view}
              onDownload={() => void run(downloadStarted, StartUpdate)}
              onInstall={() => void run(installStarted, ApplyUpdateAndRestart)}
            />
            {view.error && <p className="update-error">{view.error}</p>}
          </div>
        )}
        <a href="#" className="check-link" onClick={check}>
          检查更新
        </a>
        <JournalFolderLink />
      </div>
    </div>
  );
}
