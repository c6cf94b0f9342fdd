// The one guard for actions the user starts: while an action of a key runs, further starts of
// the same key are ignored, and a failure is reported once.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useActions } from './provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { failureText } from '../shared/api-error.js';

// useBusyAction({onError}) -> {busy, isBusy(key), run(action, key)}.
// `run` resolves with the action's result, or undefined when the key was already running or the
// action failed. A failure goes to `onError` when given, else to an error toast.
export function useBusyAction({ onError } = {}) {
  const { reportError } = useActions();
  const t = useTranslate();
  const running = useRef(new Set());
  const [, redraw] = useState(0);
  const latest = useRef({});
  latest.current = { onError, t };
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const run = useCallback(
    async (action, key = '') => {
      if (running.current.has(key)) return undefined;
      running.current.add(key);
      redraw((n) => n + 1);
      try {
        return await action();
      } catch (failure) {
        const { onError: handle, t: tr } = latest.current;
        if (handle) handle(failure);
        else reportError(failure, tr('common.error', { msg: failureText(failure) }));
        return undefined;
      } finally {
        running.current.delete(key);
        if (mounted.current) redraw((n) => n + 1);
      }
    },
    [reportError],
  );
  const isBusy = useCallback((key = '') => running.current.has(key), []);
  return { busy: running.current.size > 0, isBusy, run };
}
