// Small hooks shared by the screens.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';

// A function that keeps one identity for the component's lifetime and always runs the latest
// `fn`: a handler passed to memoized children that must not re-render them when it changes.
/** @template {(...args: any[]) => any} F @param {F} fn @returns {F} */
export function useStableHandler(fn) {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return /** @type {F} */ (useCallback((/** @type {Parameters<F>} */ ...args) => latest.current(...args), []));
}

// A ref that holds the newest `value` once the render that saw it has committed: handlers and
// timers read it, render never does (a render React throws away must not leak into it).
/** @template T @param {T} value */
export function useLatest(value) {
  const latest = useRef(value);
  useLayoutEffect(() => {
    latest.current = value;
  });
  return latest;
}

// Calls `reset` (which sets the caller's state) while rendering, whenever `key` differs from the
// one the last render saw: local state that follows a value from outside, without the extra pass
// and the frame of stale state an effect would cost. `key` is compared with Object.is.
/** @param {unknown} key @param {() => void} reset */
export function useResetOn(key, reset) {
  const [seen, setSeen] = useState(key);
  if (!Object.is(seen, key)) {
    setSeen(key);
    reset();
  }
}

// The local copy of a saved value that a field edits: it follows the saved value, except while it
// holds an edit the streamer made and has not seen saved, which a newer saved value (another
// field's save, another window) never replaces. `saved` is compared with Object.is.
/** @template T @param {T} saved @returns {[T, (value: T) => void]} */
export function useFollowedValue(saved) {
  const [value, setValue] = useState(saved);
  // The saved value the local copy last matched: while it still holds that, nothing was edited.
  const [base, setBase] = useState(saved);
  useResetOn(saved, () => {
    if (Object.is(value, saved) || Object.is(value, base)) {
      setValue(saved);
      setBase(saved);
    }
  });
  return [value, setValue];
}
