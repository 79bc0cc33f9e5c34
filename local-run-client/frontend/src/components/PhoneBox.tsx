import QRCode from 'qrcode';
import { useEffect, useRef } from 'react';
import type { PhoneMicInfo } from '../types';

export const QR_SIZE = 84;

function QrCode({ url }: { url: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!canvas.current) return;
    QRCode.toCanvas(canvas.current, url, { width: QR_SIZE, margin: 1 }).catch(() => {});
  }, [url]);
  return <canvas ref={canvas} className="qr" width={QR_SIZE} height={QR_SIZE} aria-label="手机扫码地址" />;
}

function StatusLine({ info }: { info: PhoneMicInfo | null }) {
  if (info?.connected) {
    return <div className="phone-status phone-connected">{info.device ? `手机已连接（${info.device}）` : '手机已连接'}</div>;
  }
  if (info && !info.running && info.message) {
    return <div className="phone-status phone-failed">启动失败：{info.message}</div>;
  }
  return <div className="phone-status phone-waiting">等待手机连接推流…</div>;
}

export function PhoneBox({ info }: { info: PhoneMicInfo | null }) {
  return (
    <div className="phone-box">
      {info?.url ? <QrCode url={info.url} /> : <div className="qr qr-placeholder">正在启动服务…</div>}
      <div className="phone-lines">
        <div>手机连同一 Wi‑Fi 后扫码，或在手机浏览器打开：</div>
        {info?.url && <div className="phone-url">{info.url}</div>}
        <div>证书警告时点“高级”→“继续前往”，再点“开始拾音”</div>
        <StatusLine info={info} />
      </div>
    </div>
  );
}
