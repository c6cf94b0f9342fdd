// @ts-check
// The toast stack's state: `notify` adds a toast (an error toast gets a report action unless told
// otherwise) and a timer removes it after its time.
import { useCallback, useEffect, useRef, useState } from 'react';
import { clock } from '../shared/clock.js';
import { pushToast, toastDuration } from './toasts.js';

/** @typedef {import('./context-value.js').AppActions} AppActions */

// `latest` holds the current translator; `openFeedback` opens the report dialog.
/** @param {{ latest: import('./context-value.js').LatestRef, openFeedback: AppActions['openFeedback'] }} deps */
export function useToastState({ latest, openFeedback }) {
  const [toasts, setToasts] = useState(/** @type {import('./context-value.js').Toast[]} */ ([]));
  const counter = useRef(0);
  // The removal timers of the toasts shown; an unmounted window cancels them.
  const timers = useRef(/** @type {Set<import('../shared/clock.js').TimerId>} */ (new Set()));
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clock.clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const dismissToast = useCallback(
    (/** @type {number} */ id) => setToasts((list) => list.filter((x) => x.id !== id)),
    [],
  );

  /** @type {AppActions['notify']} */
  const notify = useCallback(
    (text, tone = 'info', options = {}) => {
      const id = ++counter.current;
      const detail = options.detail && options.detail !== text ? options.detail : '';
      let action = options.action;
      if (!action && tone === 'error' && options.report !== false) {
        action = {
          label: latest.current.t('feedback.report'),
          run: () => openFeedback({ kind: 'bug', context: 'error', errorText: detail ? `${text} (${detail})` : text }),
        };
      }
      setToasts((list) => pushToast(list, { id, text, tone, action, ...(detail ? { detail } : {}) }));
      const timer = clock.setTimeout(
        () => {
          timers.current.delete(timer);
          dismissToast(id);
        },
        toastDuration(tone, options.ms),
      );
      timers.current.add(timer);
    },
    [dismissToast, openFeedback, latest],
  );

  return { toasts, notify, dismissToast };
}
