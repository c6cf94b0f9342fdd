// Small hooks shared by the screens.
import { useCallback, useLayoutEffect, useRef } from 'react';

// A function that keeps one identity for the component's lifetime and always runs the latest
// `fn`: a handler passed to memoized children that must not re-render them when it changes.
export function useStableHandler(fn) {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args) => latest.current(...args), []);
}
