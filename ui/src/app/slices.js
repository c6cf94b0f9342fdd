// @ts-check
// The provider's state handed out in slices, each its own context with a value that changes only
// when its part does, so a component re-renders only for what it reads. `useApp` joins them all:
// it is the facade for outside callers and tests; screens read the slice they show.
import { createContext, useContext, useMemo, useSyncExternalStore } from 'react';

const OUTSIDE = Symbol('outside AppProvider');

/** Whether two JSON values hold the same data. @param {unknown} a @param {unknown} b @returns {boolean} */
export function sameRecord(a, b) {
  if (Object.is(a, b)) return true;
  if (
    typeof a !== 'object' ||
    typeof b !== 'object' ||
    a === null ||
    b === null ||
    Array.isArray(a) !== Array.isArray(b)
  )
    return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  const x = /** @type {Record<string, unknown>} */ (a);
  const y = /** @type {Record<string, unknown>} */ (b);
  return keys.every((k) => Object.hasOwn(y, k) && sameRecord(x[k], y[k]));
}

const slice = () => createContext(/** @type {any} */ (OUTSIDE));
export const LibraryContext = slice();
export const SettingsContext = slice();
export const StatusContext = slice();
export const ActivityContext = slice();
export const MissingMediaContext = slice();
export const LiveContext = slice();
export const StreamerContext = slice();
export const ViewContext = slice();
export const ActionsContext = slice();
export const StatusStoreContext = slice();

/**
 * The status as a store its readers subscribe to, so one of them can watch a single field.
 * @typedef {import('./records.js').Status} Status
 * @typedef {{ get: () => Status | null, set: (next: Status | null) => void, subscribe: (listener: () => void) => () => void }} StatusStore
 * @returns {StatusStore}
 */
export function createStatusStore() {
  /** @type {Status | null} */
  let status = null;
  /** @type {Set<() => void>} */
  const listeners = new Set();
  return {
    get: () => status,
    set(next) {
      if (next === status) return;
      status = next;
      listeners.forEach((listener) => listener());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export const AppContext = createContext(/** @type {import('./context-value.js').AppContextValue | null} */ (null));

/** @param {import('react').Context<any>} context */
function useSlice(context) {
  const value = useContext(context);
  if (value === OUTSIDE) throw new Error('useApp outside AppProvider');
  return value;
}

/** @typedef {import('./context-value.js').AppContextValue} AppContextValue */

/** @type {() => AppContextValue['items']} the cards in board order */
export const useLibrary = () => useSlice(LibraryContext);
/** @type {() => AppContextValue['settings']} null until it has loaded */
export const useSettings = () => useSlice(SettingsContext);
/** @type {() => AppContextValue['status']} null until it has loaded */
export const useStatus = () => useSlice(StatusContext);
/** @type {() => AppContextValue['activity']} newest first */
export const useActivity = () => useSlice(ActivityContext);
/** @type {() => Set<string>} the cards whose newest play found one of their media files gone */
export const useMissingMedia = () => useSlice(MissingMediaContext);
/** @type {() => import('./context-value.js').LiveSlice} */
export const useLive = () => useSlice(LiveContext);
/** @type {() => import('./context-value.js').StreamerSlice} */
export const useStreamer = () => useSlice(StreamerContext);
/** @type {() => string} the main view shown */
export const useView = () => useSlice(ViewContext);
/** @type {() => import('./context-value.js').AppActions} */
export const useActions = () => useSlice(ActionsContext);

/**
 * The part of the status `select` picks, drawn again only when that part changes: the status comes
 * with every play, and most readers want one field of it. A pick that makes a new object each
 * time is compared by content, so `(s) => s && { update: s.update }` is fine.
 * @template T
 * @param {(status: AppContextValue['status']) => T} select
 * @returns {T}
 */
export function useStatusOf(select) {
  const store = useSlice(StatusStoreContext);
  // The snapshot reader keeps its last pick, as a selector over an outside store must, so that
  // an equal pick keeps its identity and nothing re-renders.
  // eslint-disable-next-line react-hooks/immutability -- the reader's own cache, written only by the store's reads
  const read = useMemo(() => {
    let seen = /** @type {unknown} */ (OUTSIDE);
    let picked = /** @type {T} */ (/** @type {unknown} */ (undefined));
    return () => {
      const status = store.get();
      if (status === seen) return picked;
      const next = select(status);
      // eslint-disable-next-line react-hooks/immutability -- the reader's own cache, written only by the store's reads
      if (seen === OUTSIDE || !sameRecord(picked, next)) picked = next;
      seen = status;
      return picked;
    };
  }, [store, select]);
  return useSyncExternalStore(store.subscribe, read);
}

const serverOf = (/** @type {AppContextValue['status']} */ s) => s && { serverBase: s.serverBase };
/** @type {() => { serverBase: string } | null} the address media and the play links are served from, the form `mediaUrl` takes */
export const useServerAddress = () => useStatusOf(serverOf);

/** @returns {() => AppContextValue['status']} a stable reader of the newest status, for callbacks */
export const useStatusNow = () => useSlice(StatusStoreContext).get;

/** @returns {AppContextValue} */
export function useApp() {
  const ctx = useContext(AppContext);
  if (!ctx) throw new Error('useApp outside AppProvider');
  return ctx;
}
