// @ts-check
// The root of each window: the front end's copy of the back end's state, kept current from the
// events, the shared operations that change it, the shared dialogs and the toast stack. Each
// concern lives in a module of its own; this file joins them and hands them out in slices.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import * as bridge from './bridge.js';
import { CommandCacheContext } from './commands.js';
import { t as englishT, TranslateContext } from '../i18n/index.js';
import { useToastState } from './toast-state.js';
import { useRevealWhenSpoken, useWindowLanguage } from './window-language.js';
import { useEventBatch } from './event-batch.js';
import { useLibraryState } from './library-state.js';
import { useSettingsState } from './settings-state.js';
import { useStreamerState } from './streamer-state.js';
import { useDialogLayer, useDialogState } from './dialogs.jsx';
import { useReporting } from './failure-reports.js';
import { useEditorCards } from './open-editors.js';
import { usePlays } from './plays.js';
import { useView } from './current-view.js';
import { useStartup } from './window-startup.js';
import { useTipFeed } from './tip-feed.js';
import { useMissingMedia } from './missing-media.js';
import {
  ActionsContext,
  ActivityContext,
  AppContext,
  LibraryContext,
  LiveContext,
  MissingMediaContext,
  SettingsContext,
  StatusContext,
  StatusStoreContext,
  StreamerContext,
  ViewContext,
} from './slices.js';

export { ACTIVITY_KEPT } from './event-batch.js';
export {
  AppContext,
  useActions,
  useActivity,
  useApp,
  useLibrary,
  useLive,
  useMissingMedia,
  useServerAddress,
  useSettings,
  useStatus,
  useStatusNow,
  useStatusOf,
  useStreamer,
  useView,
} from './slices.js';

export { TIP_FEED_KEPT } from './tip-feed.js';

/** @typedef {import('./context-value.js').AppActions} AppActions */

/** @param {{ children?: import('react').ReactNode }} props */
export function AppProvider({ children }) {
  const isMain = bridge.windowLabel() === 'main';
  // Current values for callbacks that run later than the render that made them.
  const latest = useRef(
    /** @type {import('./context-value.js').Latest} */ ({
      items: [],
      settings: null,
      status: null,
      streamer: null,
      t: englishT,
    }),
  );
  const { editorCards, editorOpened } = useEditorCards();
  const { view, go } = useView();

  const dialogs = useDialogState();
  const { openFeedback } = dialogs;
  const { toasts, notify, dismissToast, holdToast, undoLast, endToast } = useToastState({ latest, openFeedback });
  const { reportError, guard, commandCache } = useReporting({ latest, notify });

  const events = useEventBatch();
  const { status, setStatus, statusStore, activity } = events;
  const patchHotkeyErrors = useCallback(
    (/** @type {Record<string, string> | undefined} */ problems) =>
      setStatus((s) => (s ? { ...s, hotkeyErrors: problems || {} } : s)),
    [setStatus],
  );

  const settingsState = useSettingsState({ latest, reportError, patchHotkeyErrors });
  const { settings, acceptSettings } = settingsState;
  const language = settings?.language || 'en';
  const { t, settled } = useWindowLanguage(language);

  const account = useStreamerState({ settings, language, commandCache, isMain });
  const { live, signedIn, streamer, streamerError, refreshStreamer, readLive } = account;

  const library = useLibraryState({
    latest,
    reportError,
    notify,
    endToast,
    patchHotkeyErrors,
    refreshStreamer,
    askMenuRemoval: dialogs.askMenuRemoval,
  });
  const { items, setItems } = library;

  useLayoutEffect(() => {
    Object.assign(latest.current, { items, settings, status, streamer, t });
  });
  // The events' batch sets the store itself; a status set any other way (the first load, a
  // hotkey's problems) reaches the readers of one field of it after its commit.
  useLayoutEffect(() => statusStore.set(status), [statusStore, status]);

  const { play, playDraft, stopAll } = usePlays({ latest, guard, notify });
  const [loaded, setLoaded] = useState(false);
  useRevealWhenSpoken(loaded, language, settled);
  useStartup({
    onLoaded: () => setLoaded(true),
    events,
    account,
    setItems,
    acceptSettings,
    commandCache,
    editorCards,
    latest,
    notify,
    openFeedback,
    isMain,
  });
  useEffect(readLive, [readLive, signedIn]);
  const { tipFeed, setTipsViewOpen } = useTipFeed({ t, language, notify });

  // Every entry is stable, so the object is made once.
  /** @type {AppActions} */
  const actions = useSameEntries({
    go,
    saveItem: library.saveItem,
    deleteItems: library.deleteItems,
    reorderItems: library.reorderItems,
    saveSettings: settingsState.saveSettings,
    patchSettings: settingsState.patchSettings,
    acceptSettings,
    confirm: dialogs.confirm,
    addItems: library.addItems,
    setItems,
    play,
    playDraft,
    stopAll,
    notify,
    undoLast,
    endToast,
    guard,
    reportError,
    setStreamer: account.setStreamer,
    refreshStreamer,
    setTipsViewOpen,
    editorOpened,
    openOnboarding: dialogs.openOnboarding,
    openFeedback,
    isMain,
  });
  const missingMedia = useMissingMedia(activity, items);
  const liveSlice = useMemo(() => ({ live, signedIn, tipFeed }), [live, signedIn, tipFeed]);
  const streamerSlice = useMemo(() => ({ streamer, streamerError }), [streamer, streamerError]);
  /** @type {import('./context-value.js').AppContextValue} */
  const ctx = useMemo(
    () => ({
      ...actions,
      ...liveSlice,
      ...streamerSlice,
      items,
      settings,
      status,
      activity,
      toasts,
      t,
      view,
      tipsEnabled: Boolean(settings?.tipsEnabled),
    }),
    [actions, liveSlice, streamerSlice, items, settings, status, activity, toasts, t, view],
  );

  const layer = useDialogLayer({
    state: dialogs.state,
    settings,
    isMain,
    toasts,
    dismissToast,
    holdToast,
    openFeedback,
  });

  /** @type {Array<[import('react').Context<any>, unknown]>} */
  const slices = [
    [TranslateContext, t],
    [CommandCacheContext, commandCache],
    [StatusStoreContext, statusStore],
    [ActionsContext, actions],
    [LibraryContext, items],
    [SettingsContext, settings],
    [StatusContext, status],
    [ActivityContext, activity],
    [MissingMediaContext, missingMedia],
    [LiveContext, liveSlice],
    [StreamerContext, streamerSlice],
    [ViewContext, view],
    [AppContext, ctx],
  ];
  return (
    <Slices slices={slices}>
      {children}
      {layer}
    </Slices>
  );
}

/**
 * The object while each of its entries keeps its identity, each entry named once.
 * @template {Record<string, unknown>} T
 * @param {T} entries
 * @returns {T}
 */
function useSameEntries(entries) {
  // eslint-disable-next-line react-hooks/exhaustive-deps, react-hooks/use-memo -- the entries are the dependencies, in the literal's fixed order
  return useMemo(() => entries, Object.values(entries));
}

/** Each slice's provider around the next, the first outermost.
 * @param {{ slices: Array<[import('react').Context<any>, unknown]>, children?: import('react').ReactNode }} props */
function Slices({ slices, children }) {
  return slices.reduceRight(
    (inner, [Context, value]) => <Context.Provider value={value}>{inner}</Context.Provider>,
    <>{children}</>,
  );
}
