// @ts-check
// The provider's state handed out in slices, each its own context with a value that changes only
// when its part does, so a component re-renders only for what it reads. `useApp` joins them all:
// it is the facade for outside callers and tests; screens read the slice they show.
import { createContext, useContext } from 'react';

const OUTSIDE = Symbol('outside AppProvider');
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

/** @returns {AppContextValue} */
export function useApp() {
  const ctx = useContext(AppContext);
  if (!ctx) throw new Error('useApp outside AppProvider');
  return ctx;
}
