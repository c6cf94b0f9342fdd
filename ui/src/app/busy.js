// @ts-check
// The one guard for actions the user starts: while an action of a key runs, further starts of
// the same key are ignored, and a failure is reported once.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useActions } from './provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { failureText } from '../shared/api-error.js';
import { useLatest } from '../shared/hooks.js';

// useBusyAction({onError}) -> {busy, isBusy(key), run(action, key)}.
// `run` resolves with the action's result, or undefined when the key was already running or the
// action failed. A failure goes to `onError` when given, else to an error toast.
/**
 * @param {{ onError?: (failure: unknown) => void }} [options]
 */
export function useBusyAction({ onError } = {}) {
  const { reportError } = useActions();
  const t = useTranslate();
  // The ref guards starts at once; the state is what render shows.
  const running = useRef(/** @type {Set<string>} */ (new Set()));
  const [busyKeys, setBusyKeys] = useState(() => /** @type {Set<string>} */ (new Set()));
  const latest = useLatest({ onError, t });
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  /** @type {<T>(action: () => T | Promise<T>, key?: string) => Promise<T | undefined>} */
  const run = useCallback(
    async (action, key = '') => {
      if (running.current.has(key)) return undefined;
      running.current.add(key);
      setBusyKeys(new Set(running.current));
      try {
        return await action();
      } catch (failure) {
        const { onError: handle, t: tr } = latest.current;
        if (handle) handle(failure);
        else reportError(failure, tr('common.error', { msg: failureText(failure) }));
        return undefined;
      } finally {
        running.current.delete(key);
        if (mounted.current) setBusyKeys(new Set(running.current));
      }
    },
    [reportError, latest],
  );
  const isBusy = useCallback((key = '') => busyKeys.has(key), [busyKeys]);
  return { busy: busyKeys.size > 0, isBusy, run };
}
