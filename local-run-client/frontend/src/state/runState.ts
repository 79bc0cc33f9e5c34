import { useCallback, useEffect } from 'react';
import { EventsOn, GetRunState } from '../bridge';
import type { RunState } from '../types';
import { useRefState } from './useRefState';

// Shown until the program's first answer; any state it sends is newer.
const NO_RUN: RunState = { version: 0, capturing: false, canUndo: false, questions: [] };

const isRunState = (payload: unknown): payload is RunState =>
  typeof (payload as RunState | null)?.version === 'number' && Array.isArray((payload as RunState).questions);

// The program's run as last seen: asked when the page opens and when the program is connected again,
// then followed through its run_state events. Answers and events may cross, so only a newer version
// replaces the one shown; an event that skips a version means one was missed, and the page asks again.
export function useRunState(): [RunState, () => Promise<void>] {
  const [run, runRef, setRun] = useRefState<RunState>(NO_RUN);

  const show = useCallback(
    (next: RunState) => {
      if (next.version > runRef.current.version) setRun(next);
    },
    [runRef, setRun],
  );

  const refresh = useCallback(async () => {
    try {
      const answer = await GetRunState();
      if (isRunState(answer)) show(answer);
    } catch {
      // The program is gone; the shell says so, and it is asked again when it is back.
    }
  }, [show]);

  useEffect(() => {
    const offState = EventsOn('run_state', (payload) => {
      if (!isRunState(payload)) return;
      const missed = payload.version > runRef.current.version + 1;
      show(payload);
      if (missed) void refresh();
    });
    const offConnection = EventsOn('program-connection', (connected) => {
      if (connected === true) void refresh();
    });
    void refresh();
    return () => {
      offState();
      offConnection();
    };
  }, [refresh, runRef, show]);

  return [run, refresh];
}
