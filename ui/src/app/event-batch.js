// @ts-check
// Status and activity events come in bursts during plays. The host hands a window a burst's
// events in one script once the burst pauses, so they are applied together as that script ends:
// one render, and no frame asked for. A requested frame keeps the web view's frame clock ticking
// for a third of a second after it, which costs the window more than the render.
import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { createStatusStore } from './slices.js';

export const ACTIVITY_KEPT = 200;

/**
 * @typedef {import('./records.js').Status} Status
 * @typedef {import('./records.js').PlayLogEntry} PlayLogEntry
 */

// -> {status, setStatus, statusStore, activity, setActivity, queueStatus, queueActivity}
export function useEventBatch() {
  const [status, setStatus] = useState(/** @type {Status | null} */ (null));
  // Set with the state, not after its commit: readers of one field (`useStatusOf`) then draw in
  // the same commit as the rest instead of a second one of their own.
  const [statusStore] = useState(createStatusStore);
  const [activity, setActivity] = useState(/** @type {PlayLogEntry[]} */ ([]));
  const pending = useRef({
    status: /** @type {Status | undefined} */ (undefined),
    activity: /** @type {PlayLogEntry[]} */ ([]),
    scheduled: false,
    live: true,
  });

  const apply = useCallback(() => {
    const p = pending.current;
    if (!p.scheduled) return;
    p.scheduled = false;
    if (!p.live) return;
    const next = p.status;
    // Gathered oldest first: the newest ACTIVITY_KEPT, newest first.
    const fresh = p.activity.length ? p.activity.slice(-ACTIVITY_KEPT).reverse() : null;
    p.status = undefined;
    p.activity = [];
    // One commit for the frame's status and activity: the store's readers re-render in a lane of
    // their own, which would otherwise commit apart from the state's.
    flushSync(() => {
      if (next !== undefined) {
        statusStore.set(next);
        setStatus(next);
      }
      if (fresh) setActivity((list) => [...fresh, ...list].slice(0, ACTIVITY_KEPT));
    });
  }, [statusStore]);

  const schedule = useCallback(() => {
    const p = pending.current;
    if (p.scheduled) return;
    p.scheduled = true;
    queueMicrotask(apply);
  }, [apply]);

  const queueStatus = useCallback(
    (/** @type {Status} */ next) => {
      pending.current.status = next;
      schedule();
    },
    [schedule],
  );

  // A frame of a flood brings hundreds: each entry is one push, ordered once when applied; past
  // twice what the log keeps, the older half goes.
  const queueActivity = useCallback(
    (/** @type {PlayLogEntry} */ entry) => {
      const list = pending.current.activity;
      if (list.length >= 2 * ACTIVITY_KEPT) list.splice(0, ACTIVITY_KEPT);
      list.push(entry);
      schedule();
    },
    [schedule],
  );

  useEffect(() => {
    const p = pending.current;
    p.live = true;
    return () => {
      p.live = false;
    };
  }, []);

  return { status, setStatus, statusStore, activity, setActivity, queueStatus, queueActivity };
}
