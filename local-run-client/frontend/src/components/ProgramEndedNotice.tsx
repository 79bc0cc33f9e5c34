import { useEffect, useState } from 'react';
import { EventsOn } from '../bridge';

// Covers the page once the program behind it has ended, so that nothing on it
// (a run shown as going, enabled buttons) claims otherwise. Gone again when
// the connection comes back.
export function ProgramEndedNotice() {
  const [ended, setEnded] = useState(false);
  useEffect(() => EventsOn('program-connection', (connected) => setEnded(connected === false)), []);
  if (!ended) return null;
  return (
    <div className="program-ended" role="alertdialog" aria-labelledby="program-ended-title">
      <div className="program-ended-card">
        <h2 id="program-ended-title">程序已结束</h2>
        <p>青禾册 已退出，本页不再可用。重新启动程序后，请打开它显示的新地址。</p>
      </div>
    </div>
  );
}
