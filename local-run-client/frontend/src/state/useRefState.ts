import { useCallback, useRef, useState, type RefObject } from 'react';

type Update<T> = T | ((prev: T) => T);

// State that async handlers can read at once: the ref always holds the latest value, even
// before React has re-rendered (a handler awaiting a write must see edits made meanwhile).
export function useRefState<T>(initial: T): [T, RefObject<T>, (next: Update<T>) => void] {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const set = useCallback((next: Update<T>) => {
    const resolved = typeof next === 'function' ? (next as (prev: T) => T)(ref.current) : next;
    ref.current = resolved;
    setValue(resolved);
  }, []);
  return [value, ref, set];
}
