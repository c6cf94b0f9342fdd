// @ts-check
// The one data hook: a command's answer, cached per key for the window's lifetime, shared by
// every component that asks for the same key and read again when a back-end event it depends on
// arrives.
import { createContext, useCallback, useContext, useEffect, useSyncExternalStore } from 'react';

/**
 * What a reader of one answer sees.
 * @template T
 * @typedef {{ data: T | undefined, error: unknown, loading: boolean }} CommandState
 */
/**
 * One cached answer and the read that makes it.
 * @typedef {object} Entry
 * @property {CommandState<unknown>} state
 * @property {() => Promise<unknown>} [run]
 * @property {Set<string>} events
 * @property {boolean} [report]
 * @property {boolean} [keep]
 * @property {Set<() => void>} listeners
 * @property {number} generation
 * @property {boolean} stale
 * @property {boolean} failed
 */
/** @typedef {{ events?: string[], report?: boolean, keep?: boolean }} EnsureOptions */
/** @typedef {ReturnType<typeof createCommandCache>} CommandCache */

export const CommandCacheContext = createContext(/** @type {CommandCache | null} */ (null));

/** @type {Readonly<CommandState<unknown>>} */
const LOADING = Object.freeze({ data: undefined, error: null, loading: true });
/** @type {Readonly<CommandState<unknown>>} */
const IDLE = Object.freeze({ data: undefined, error: null, loading: false });

// `report(failure)` shows a failed read; the cache calls it once per failed read, however many
// components wait for it.
/** @param {(failure: unknown) => void} report */
export function createCommandCache(report) {
  /** @type {Map<string, Entry>} */
  const entries = new Map();

  /** @param {Entry} entry @param {CommandState<unknown>} state */
  const publish = (entry, state) => {
    entry.state = state;
    for (const listener of [...entry.listeners]) listener();
  };

  /** @param {Entry} entry @returns {Promise<unknown>} */
  const fetch = (entry) => {
    const generation = ++entry.generation;
    entry.stale = false;
    publish(entry, { ...entry.state, loading: true });
    return Promise.resolve()
      .then(() => entry.run?.())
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

  /** @param {string} key @returns {Entry} */
  const entryOf = (key) => {
    let entry = entries.get(key);
    if (!entry) {
      entry = { state: LOADING, listeners: new Set(), generation: 0, events: new Set(), stale: true, failed: false };
      entries.set(key, entry);
    }
    return entry;
  };

  return {
    /** @param {string | null} key @returns {CommandState<unknown>} */
    snapshot: (key) => (key == null ? IDLE : (entries.get(key)?.state ?? LOADING)),
    /** @param {string | null} key @param {() => void} listener */
    subscribe(key, listener) {
      if (key == null) return () => {};
      const entry = entryOf(key);
      entry.listeners.add(listener);
      return () => {
        entry.listeners.delete(listener);
        // Nobody waits: a failed or outdated answer, or one of live state, is not kept for the
        // next one who asks.
        if (!entry.listeners.size && (entry.failed || entry.stale || !entry.keep) && entries.get(key) === entry)
          entries.delete(key);
      };
    },
    // Starts the read unless an answer (or a read) for the key is there already.
    /** @param {string | null} key @param {() => Promise<unknown>} run @param {EnsureOptions} [options] */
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
    /** @param {string | null} key @returns {Promise<unknown>} */
    reload(key) {
      const entry = key != null ? entries.get(key) : undefined;
      return entry?.run ? fetch(entry) : Promise.resolve();
    },
    // A back-end event: the answers that depend on it are read again where shown, else dropped.
    /** @param {string} event */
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
/**
 * @template T
 * @param {import('./reads.js').CommandRead<T>} read
 * @param {{ enabled?: boolean }} [options]
 * @returns {CommandState<T> & { reload: () => Promise<T | undefined> }}
 */
export function useCommand(read, { enabled = true } = {}) {
  const cache = useContext(CommandCacheContext);
  if (!cache) throw new Error('useCommand outside AppProvider');
  const key = enabled ? read.key : null;
  const subscribe = useCallback((/** @type {() => void} */ listener) => cache.subscribe(key, listener), [cache, key]);
  // The entry of `key` only ever holds what `read.run` resolved with.
  const state = /** @type {CommandState<T>} */ (useSyncExternalStore(subscribe, () => cache.snapshot(key)));
  useEffect(() => {
    cache.ensure(key, read.run, {
      events: read.invalidatedBy ?? [],
      report: read.report ?? true,
      keep: read.keep ?? true,
    });
  }, [cache, key, read]);
  const reload = useCallback(() => /** @type {Promise<T | undefined>} */ (cache.reload(key)), [cache, key]);
  return { data: state.data, error: state.error, loading: state.loading, reload };
}
