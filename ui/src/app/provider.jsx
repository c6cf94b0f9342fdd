// @ts-check
// The root of each window: the front end's copy of the back end's state, kept current from the
// events, the shared operations that change it, the shared dialogs and the toast stack. Each
// concern lives in a module of its own; this file joins them and hands them out in slices.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import * as bridge from './bridge.js';
import { api, unlistenLater } from './bridge.js';
import { clock } from '../shared/clock.js';
import { CommandCacheContext, createCommandCache } from './commands.js';
import {
  activityToastText,
  errorToastText,
  isExpectedFailure,
  missingMediaCards,
  outcomeToastText,
} from './report-error.js';
import { failureText } from '../shared/api-error.js';
import { formatMoney } from '../shared/money.js';
import { t as englishT, TranslateContext } from '../i18n/index.js';
import { useToastState } from './toast-state.js';
import { useWindowLanguage } from './window-language.js';
import { ACTIVITY_KEPT, useEventBatch } from './event-batch.js';
import { useLibraryState } from './library-state.js';
import { useSettingsState } from './settings-state.js';
import { useStreamerState } from './streamer-state.js';
import { useDialogLayer, useDialogState } from './dialogs.jsx';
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

export const TIP_FEED_KEPT = 100;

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
  const tipsViewOpen = useRef(false);
  // The cards whose editor is open: a play's problem is told there as mended there.
  const editorCards = useRef(/** @type {Map<string, number>} */ (new Map()));
  const editorOpened = useCallback((/** @type {string} */ id) => {
    const open = editorCards.current;
    open.set(id, (open.get(id) || 0) + 1);
    return () => {
      const left = (open.get(id) || 1) - 1;
      if (left) open.set(id, left);
      else open.delete(id);
    };
  }, []);
  const [view, setView] = useState('memes');
  const [tipFeed, setTipFeed] = useState(/** @type {import('./context-value.js').TipFeedEntry[]} */ ([]));

  const dialogs = useDialogState();
  const { openFeedback } = dialogs;
  const { toasts, notify, dismissToast } = useToastState({ latest, openFeedback });

  /** @type {AppActions['reportError']} */
  const reportError = useCallback(
    (failure, fallback) =>
      notify(errorToastText(failure, fallback, latest.current.t, latest.current.settings), 'error', {
        report: !isExpectedFailure(failure),
      }),
    [notify],
  );
  /** @type {AppActions['guard']} */
  const guard = useCallback(
    async (operation) => {
      try {
        return await (typeof operation === 'function' ? operation() : operation);
      } catch (failure) {
        reportError(failure, latest.current.t('common.error', { msg: failureText(failure) }));
        return undefined;
      }
    },
    [reportError],
  );
  // Answers of the screens' reads, kept while the window lives; failures are shown as guard does.
  const reportReadFailure = useCallback(
    (/** @type {unknown} */ failure) =>
      reportError(failure, latest.current.t('common.error', { msg: failureText(failure) })),
    [reportError],
  );
  // eslint-disable-next-line react-hooks/refs -- the cache only keeps the handler for reads that fail later
  const [commandCache] = useState(() => createCommandCache(reportReadFailure));

  const events = useEventBatch();
  const { status, setStatus, statusStore, activity, setActivity } = events;
  const patchHotkeyErrors = useCallback(
    (/** @type {Record<string, string> | undefined} */ problems) =>
      setStatus((s) => (s ? { ...s, hotkeyErrors: problems || {} } : s)),
    [setStatus],
  );

  const settingsState = useSettingsState({ latest, reportError, patchHotkeyErrors });
  const { settings, acceptSettings } = settingsState;
  const language = settings?.language || 'en';
  const t = useWindowLanguage(language);

  const account = useStreamerState({ settings, language, commandCache, isMain });
  const { live, signedIn, streamer, streamerError, refreshStreamer } = account;

  const library = useLibraryState({
    latest,
    reportError,
    notify,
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

  const reportOutcome = useCallback(
    (/** @type {string | undefined} */ outcome) => {
      const text = outcomeToastText(outcome, latest.current.t, latest.current.settings);
      if (text) notify(text, 'error');
    },
    [notify],
  );
  const play = useCallback(
    async (/** @type {string} */ id) => reportOutcome(await guard(() => api.playItem(id))),
    [guard, reportOutcome],
  );
  const playDraft = useCallback(
    async (/** @type {import('./records.js').Item} */ item) => reportOutcome(await guard(() => api.playDraft(item))),
    [guard, reportOutcome],
  );
  const stopAll = useCallback(() => guard(() => api.stopAll()), [guard]);

  const go = useCallback((/** @type {string} */ next) => {
    setView(next);
    bridge.track('view.opened', { view: next });
  }, []);
  const setTipsViewOpen = useCallback((/** @type {boolean} */ open) => {
    tipsViewOpen.current = Boolean(open);
  }, []);

  // Start-up: subscribe first, then load, so no change between the two is lost.
  useEffect(() => {
    let mounted = true;
    const subs = [
      bridge.onStatus(events.queueStatus),
      bridge.onLibrary((list) => {
        setItems(list);
        commandCache.invalidate('library');
      }),
      bridge.onActivity((entry) => {
        // Expected conditions the streamer can mend, not faults to report.
        const inEditor = Boolean(entry?.itemId && editorCards.current.has(entry.itemId));
        const told = activityToastText(entry, latest.current.t, inEditor);
        if (told) notify(told, 'error', { report: false });
        events.queueActivity(entry);
      }),
      bridge.onLive((l) => {
        account.setLive(l);
        commandCache.invalidate('live-changed');
      }),
      bridge.onSettings((s) => {
        acceptSettings(s);
        commandCache.invalidate('settings');
      }),
    ];
    Promise.all([api.getLibrary(), api.getSettings(), api.getStatus(), api.getActivity()]).then(
      ([lib, set, stat, act]) => {
        if (!mounted) return;
        setItems(lib);
        acceptSettings(set);
        setStatus(stat);
        setActivity((act || []).slice(0, ACTIVITY_KEPT));
      },
      (failure) => mounted && notify(failureText(failure), 'error'),
    );
    if (isMain) subs.push(bridge.onOpenFeedback(() => openFeedback()));
    return () => {
      mounted = false;
      subs.forEach(unlistenLater);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- subscribes and loads once per window; the handlers it passes are stable callbacks

  const { readLive } = account;
  useEffect(readLive, [readLive, signedIn]);

  // Tip alerts: re-subscribed with each language so the toast speaks it.
  useEffect(() => {
    const sub = bridge.onTipAlert((alert) => {
      if (!alert) return;
      setTipFeed((list) =>
        [{ seq: alert.seq, tip: alert.tip, at: clock.now() }, ...list.filter((e) => e.seq !== alert.seq)].slice(
          0,
          TIP_FEED_KEPT,
        ),
      );
      if (tipsViewOpen.current && document.hasFocus()) return;
      const tip = alert.tip || /** @type {Partial<import('./records.js').Tip>} */ ({});
      notify(
        t('tips.toast', {
          name: tip.name || t('tips.anonymous'),
          amount: formatMoney(tip.amount, tip.currency, language),
        }),
        'ok',
      );
    });
    return () => unlistenLater(sub);
  }, [language, t, notify]);

  /** @type {import('./context-value.js').AppActions} */
  const actions = useMemo(
    () => ({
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
      guard,
      reportError,
      setStreamer: account.setStreamer,
      refreshStreamer,
      setTipsViewOpen,
      editorOpened,
      openOnboarding: dialogs.openOnboarding,
      openFeedback,
      isMain,
    }),
    // Every entry is stable, so the object is made once.
    [
      go,
      library.saveItem,
      library.deleteItems,
      library.reorderItems,
      settingsState.saveSettings,
      settingsState.patchSettings,
      acceptSettings,
      dialogs.confirm,
      library.addItems,
      setItems,
      play,
      playDraft,
      stopAll,
      notify,
      guard,
      reportError,
      account.setStreamer,
      refreshStreamer,
      setTipsViewOpen,
      editorOpened,
      dialogs.openOnboarding,
      openFeedback,
      isMain,
    ],
  );
  // The same set while its cards stay the same, so a play's entry does not redraw the board.
  const [missingMedia, setMissingMedia] = useState(() => new Set());
  const missingNow = useMemo(() => missingMediaCards(activity, items), [activity, items]);
  if (missingNow !== missingMedia && !sameSet(missingNow, missingMedia)) setMissingMedia(missingNow);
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

  const layer = useDialogLayer({ state: dialogs.state, settings, isMain, toasts, dismissToast, openFeedback });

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

/** Each slice's provider around the next, the first outermost.
 * @param {{ slices: Array<[import('react').Context<any>, unknown]>, children?: import('react').ReactNode }} props */
function Slices({ slices, children }) {
  return slices.reduceRight(
    (inner, [Context, value]) => <Context.Provider value={value}>{inner}</Context.Provider>,
    <>{children}</>,
  );
}

/** @param {Set<string>} a @param {Set<string>} b */
function sameSet(a, b) {
  return a.size === b.size && [...a].every((id) => b.has(id));
}
