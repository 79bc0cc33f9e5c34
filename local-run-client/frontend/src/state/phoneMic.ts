import { useEffect, useState } from 'react';
import { GetPhoneMicInfo } from '../bridge';
import type { PhoneMicInfo } from '../types';

export const PHONE_POLL_MS = 2000;

// Polls the phone microphone status while `active`; the first call also starts the phone server.
export function usePhoneMicInfo(active: boolean): PhoneMicInfo | null {
  const [info, setInfo] = useState<PhoneMicInfo | null>(null);
  useEffect(() => {
    if (!active) return;
    let stopped = false;
    const poll = () => {
      GetPhoneMicInfo().then(
        (answer) => {
          if (!stopped) setInfo(answer);
        },
        () => {}, // the next poll asks again
      );
    };
    poll();
    const timer = setInterval(poll, PHONE_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [active]);
  return info;
}
