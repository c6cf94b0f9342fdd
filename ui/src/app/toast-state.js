// @ts-check
// The toast stack's state: `notify` adds a toast (an error toast gets a report action unless told
// otherwise) and a timer removes it after its time. A toast holds while the focus or the pointer
// is in it, and its time starts again once both have left; one that ends with the focus inside
// hands the focus to the place its action concerns, not to the page.
import { useCallback, useEffect, useRef, useState } from 'react';
import { clock } from '../shared/clock.js';
import { focusWhenShown } from '../shared/dom.js';
import { MAX_TOASTS, pushToast, toastDuration } from './toasts.js';

/** @typedef {import('./context-value.js').AppActions} AppActions */
/** @typedef {'focus' | 'pointer'} HoldBy */

/**
 * What a shown toast keeps beside its record.
 * @typedef {object} Entry
 * @property {number} ms
 * @property {import('../shared/clock.js').TimerId | undefined} timer
 * @property {{ focus: boolean, pointer: boolean }} held
 * @property {import('./context-value.js').ToastAction | undefined} action
 * @property {boolean} undo
 * @property {import('./context-value.js').NotifyOptions['focusTo']} focusTo
 * @property {import('./context-value.js').NotifyOptions['onHold']} onHold
 */

/** The element of toast `id` (the stack gives each this id). @param {number} id */
export const toastElementId = (id) => `toast-${id}`;

// `latest` holds the current translator; `openFeedback` opens the report dialog.
/** @param {{ latest: import('./context-value.js').LatestRef, openFeedback: AppActions['openFeedback'] }} deps */
export function useToastState({ latest, openFeedback }) {
  const [toasts, setToasts] = useState(/** @type {import('./context-value.js').Toast[]} */ ([]));
  const counter = useRef(0);
  // The toasts shown, oldest first; an unmounted window cancels their timers.
  const entries = useRef(/** @type {Map<number, Entry>} */ (new Map()));
  useEffect(() => {
    const shown = entries.current;
    return () => {
      for (const entry of shown.values()) clock.clearTimeout(entry.timer);
      shown.clear();
    };
  }, []);

  // Takes toast `id` away; with `refocus`, a focus inside it goes to its place first.
  const remove = useCallback((/** @type {number} */ id, refocus = false) => {
    const entry = entries.current.get(id);
    if (!entry) return;
    entries.current.delete(id);
    clock.clearTimeout(entry.timer);
    const inside = typeof document !== 'undefined' && document.getElementById(toastElementId(id));
    if (refocus && inside && inside.contains(document.activeElement) && entry.focusTo) focusWhenShown(entry.focusTo);
    setToasts((list) => list.filter((x) => x.id !== id));
  }, []);

  const start = useCallback(
    (/** @type {number} */ id) => {
      const entry = entries.current.get(id);
      if (!entry) return;
      clock.clearTimeout(entry.timer);
      entry.timer = clock.setTimeout(() => remove(id, true), entry.ms);
    },
    [remove],
  );

  // A press on its action: the action itself says where the focus goes.
  const dismissToast = useCallback((/** @type {number} */ id) => remove(id), [remove]);

  const holdToast = useCallback(
    (/** @type {number} */ id, /** @type {HoldBy} */ by, /** @type {boolean} */ on) => {
      const entry = entries.current.get(id);
      if (!entry) return;
      const was = entry.held.focus || entry.held.pointer;
      entry.held[by] = on;
      const now = entry.held.focus || entry.held.pointer;
      if (was === now) return;
      if (now) {
        clock.clearTimeout(entry.timer);
        entry.timer = undefined;
      } else {
        start(id);
      }
      entry.onHold?.(now);
    },
    [start],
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
      const undo = Boolean(options.undo && action);
      const takeFocus = Boolean(options.takeFocus && action);
      setToasts((list) =>
        pushToast(list, {
          id,
          text,
          tone,
          action,
          ...(undo ? { undo } : {}),
          ...(takeFocus ? { takeFocus } : {}),
          ...(detail ? { detail } : {}),
        }),
      );
      entries.current.set(id, {
        ms: toastDuration(tone, options.ms),
        timer: undefined,
        held: { focus: false, pointer: false },
        action,
        undo,
        focusTo: options.focusTo,
        onHold: options.onHold,
      });
      start(id);
      // A fifth pushes out the oldest, also while it is held.
      for (const old of [...entries.current.keys()].slice(0, Math.max(0, entries.current.size - MAX_TOASTS)))
        remove(old, true);
      return id;
    },
    [openFeedback, latest, start, remove],
  );

  // Ctrl+Z: the newest toast's undo runs, as its button would; false when none is shown.
  const undoLast = useCallback(() => {
    const newest = [...entries.current].reverse().find(([, entry]) => entry.undo);
    if (!newest) return false;
    const [id, entry] = newest;
    remove(id);
    entry.action?.run();
    return true;
  }, [remove]);

  // Ends toast `id` as its time would (its undo can no longer work, say).
  const endToast = useCallback((/** @type {number} */ id) => remove(id, true), [remove]);

  return { toasts, notify, dismissToast, holdToast, undoLast, endToast };
}
