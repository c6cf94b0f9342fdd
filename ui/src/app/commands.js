// The one data hook: a command's answer, cached per key for the window's lifetime, shared by
// every component that asks for the same key and read again when a back-end event it depends on
// arrives.
import { createContext, useCallback, useContext, useEffect, useSyncExternalStore } from 'react';

export const CommandCacheContext = createContext(null);

const LOADING = Object.freeze({ data: undefined, error: null, loading: true });
const IDLE = Object.freeze({ data: undefined, error: null, loading: false });

// `report(failure)` shows a failed read; the cache calls it once per failed read, however many
// components wait for it.
export function createCommandCache(report) {
  const entries = new Map(); // key -> {state, run, events, report, listeners, generation, failed}

  const publish = (entry, state) => {
    entry.state = state;
    for (const listener of [...entry.listeners]) listener();
  };

  const fetch = (entry) => {
    const generation = ++entry.generation;
    entry.stale = false;
    publish(entry, { ...entry.state, loading: true });
    return Promise.resolve()
      .then(() => entry.run())
      .then(
        (data) => {
          // An answer overtaken by a newer read of the same key is dropped.
          if (entry.generation !== generation) return undefined;
          publish(entry, { data, error: null, loading: false });
          return data;
        },
        (failure) => {
          if (entry.generation !== generation) return undefined;
          entry.failed = true;
          publish(entry, { data: entry.state.data, error: failure, loading: false });
          if (entry.report) report(failure);
          return undefined;
        },
      );
  };

  const entryOf = (key) => {
    let entry = entries.get(key);
    if (!entry) {
      entry = { state: LOADING, listeners: new Set(), generation: 0, events: new Set(), stale: true, failed: false };
      entries.set(key, entry);
    }
    return entry;
  };

  return {
    snapshot: (key) => (key == null ? IDLE : (entries.get(key)?.state ?? LOADING)),
    subscribe(key, listener) {
      if (key == null) return () => {};
      const entry = entryOf(key);
      entry.listeners.add(listener);
      return () => {
        entry.listeners.delete(listener);
        // Nobody waits: a failed or outdated answer, or one of live state, is not kept for the
        // next one who asks.
        if (!entry.listeners.size && (entry.failed || entry.stale || !entry.keep) && entries.get(key) === entry) entries.delete(key);
      };
    },
    // Starts the read unless an answer (or a read) for the key is there already.
    ensure(key, run, { events = [], report: shows = true, keep = true } = {}) {
      if (key == null) return;
      const entry = entryOf(key);
      entry.run = run;
      entry.report = shows;
      entry.keep = keep;
      entry.events = new Set(events);
      if (entry.stale || entry.failed) {
        entry.failed = false;
        fetch(entry);
      }
    },
    // Resolves with the answer once the read has settled, undefined when it failed or was
    // overtaken (a failure is in the state, never a rejection).
    reload(key) {
      const entry = key != null && entries.get(key);
      return entry?.run ? fetch(entry) : Promise.resolve();
    },
    // A back-end event: the answers that depend on it are read again where shown, else dropped.
    invalidate(event) {
      for (const [key, entry] of [...entries]) {
        if (!entry.events.has(event)) continue;
        if (entry.listeners.size && entry.run) fetch(entry);
        else entries.delete(key);
      }
    },
  };
}

// useCommand(read, {enabled}) -> {data, error, loading, reload}.
// `read` is an entry of `reads` (./reads.js): the command, the key its answer is cached under,
// the back-end events after which it is read again, whether a failure shows an error toast (it is
// in `error` either way) and whether the answer is kept once no component shows it. With
// `enabled` false nothing is read.
export function useCommand(read, { enabled = true } = {}) {
  const cache = useContext(CommandCacheContext);
  if (!cache) throw new Error('useCommand outside AppProvider');
  const key = enabled ? read.key : null;
  const subscribe = useCallback((listener) => cache.subscribe(key, listener), [cache, key]);
  const state = useSyncExternalStore(subscribe, () => cache.snapshot(key));
  useEffect(() => {
    cache.ensure(key, read.run, { events: read.invalidatedBy ?? [], report: read.report ?? true, keep: read.keep ?? true });
  }, [cache, key, read]);
  const reload = useCallback(() => cache.reload(key), [cache, key]);
  return { data: state.data, error: state.error, loading: state.loading, reload };
}
