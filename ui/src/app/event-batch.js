// @ts-check
// Status and activity events come in bursts during plays: each burst is applied in one render,
// on the next frame, with every other one that came meanwhile; the timer applies them where
// frames stop (a hidden window draws none).
import { useCallback, useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { clock } from '../shared/clock.js';
import { createStatusStore } from './slices.js';

export const ACTIVITY_KEPT = 200;
export const EVENT_FRAME_FALLBACK_MS = 250;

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
    clock.frame(apply);
    clock.setTimeout(apply, EVENT_FRAME_FALLBACK_MS);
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
