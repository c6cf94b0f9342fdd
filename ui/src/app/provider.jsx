// @ts-check
// The root of each window: the front end's copy of the back end's state, kept current from the
// events, the shared operations that change it, the shared dialogs and the toast stack.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState } from 'react';
import * as bridge from './bridge.js';
import { api, unlistenLater } from './bridge.js';
import { clock } from '../shared/clock.js';
import { CommandCacheContext, createCommandCache } from './commands.js';
import { diffSettings, mergeSettings } from './settings-merge.js';
import { activityToastText, errorToastText, missingMediaCards, outcomeToastText } from './report-error.js';
import { pushToast, toastDuration } from './toasts.js';
import { failureText, toApiError } from '../shared/api-error.js';
import { formatMoney } from '../shared/money.js';
import { holdsDeviceCredential } from '../shared/streamer.js';
import { isLanguageLoaded, loadLanguage, makeTranslator, TranslateContext } from '../i18n/index.js';
import { deleteItems as runDelete } from './delete-flow.js';
import { ToastStack } from './ToastStack.jsx';
import { ConfirmDialog } from './ConfirmDialog.jsx';
import { MenuRemovalDialog } from './MenuRemovalDialog.jsx';
import { shouldAskRating } from './rating.js';
import { usePart } from './parts.jsx';

export const ACTIVITY_KEPT = 200;
export const TIP_FEED_KEPT = 100;

// A status or activity event is applied on the next frame, with every other one that came
// meanwhile; the timer applies them where frames stop (a hidden window draws none).
export const EVENT_FRAME_FALLBACK_MS = 250;

// The state is handed out in slices, each its own context with a value that changes only when
// its part does, so a component re-renders only for what it reads. `useApp` joins them all.
const OUTSIDE = Symbol('outside AppProvider');
const slice = () => createContext(OUTSIDE);
const LibraryContext = slice();
const SettingsContext = slice();
const StatusContext = slice();
const ActivityContext = slice();
const MissingMediaContext = slice();
const LiveContext = slice();
const StreamerContext = slice();
const ViewContext = slice();
const ActionsContext = slice();

export const AppContext = createContext(null);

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

/** @returns {import('./context-value.js').AppContextValue} */
export function useApp() {
  const ctx = useContext(AppContext);
  if (!ctx) throw new Error('useApp outside AppProvider');
  return ctx;
}

export function AppProvider({ children }) {
  const Onboarding = usePart('Onboarding');
  const FeedbackDialog = usePart('FeedbackDialog');
  const FeedbackAsk = usePart('FeedbackAsk');
  const [items, setItemsState] = useState([]);
  const [settings, setSettingsState] = useState(null);
  const [status, setStatus] = useState(null);
  const [activity, setActivity] = useState([]);
  const [toasts, setToasts] = useState([]);
  const [live, setLive] = useState(null);
  const [streamer, setStreamerState] = useState(null);
  const [streamerError, setStreamerError] = useState(null);
  const [tipFeed, setTipFeed] = useState([]);
  const [view, setView] = useState('memes');
  const [onboardingOpen, setOnboardingOpen] = useState(false);
  const [feedbackDraft, setFeedbackDraft] = useState(null);
  const [ratingDismissed, setRatingDismissed] = useState(false);
  const [confirmRequest, setConfirmRequest] = useState(null);
  const [menuQuestion, setMenuQuestion] = useState(null);

  const latestSettings = useRef(null);
  const saveChain = useRef(Promise.resolve());
  const toastCounter = useRef(0);
  const tipsViewOpen = useRef(false);
  const onboardingShown = useRef(false);
  const deleting = useRef(new Set());
  const mounted = useRef(true);
  // Current values for callbacks that run later than the render that made them.
  const now = useRef({});
  now.current = { items, settings, status, streamer };

  const isMain = bridge.windowLabel() === 'main';
  const signedIn = holdsDeviceCredential(live);

  const language = settings?.language || 'en';
  // The texts stay in the language shown last until the new language's table has loaded.
  const [, tableLoaded] = useState(0);
  const shownLanguage = useRef('en');
  if (isLanguageLoaded(language)) shownLanguage.current = language;
  const shown = shownLanguage.current;
  useEffect(() => {
    if (isLanguageLoaded(language)) return;
    loadLanguage(language).then(
      () => mounted.current && tableLoaded((n) => n + 1),
      () => {}, // the texts stay in the language shown; a later change of language tries again
    );
  }, [language]);
  // The page's language is set while rendering, before any text of the new language reaches the
  // page: the web view upper-cases text by the lang it had when the text arrived (Turkish İ and I)
  // and does not redo it when lang changes later.
  const t = useMemo(() => {
    document.documentElement.lang = shown;
    return makeTranslator(shown);
  }, [shown]);
  const tRef = useRef(t);
  tRef.current = t;

  const setItems = useCallback((next) => {
    setItemsState((prev) => {
      const value = typeof next === 'function' ? next(prev) : next;
      now.current.items = value;
      return value;
    });
  }, []);

  const dismissToast = useCallback((id) => setToasts((list) => list.filter((x) => x.id !== id)), []);

  const openFeedback = useCallback((options = {}) => {
    setFeedbackDraft({ kind: options.kind || 'bug', context: options.context || 'manual', errorText: options.errorText });
  }, []);

  const notify = useCallback(
    (text, tone = 'info', options = {}) => {
      const id = ++toastCounter.current;
      let action = options.action;
      if (!action && tone === 'error' && options.report !== false) {
        action = {
          label: tRef.current('feedback.report'),
          run: () => openFeedback({ kind: 'bug', context: 'error', errorText: text }),
        };
      }
      setToasts((list) => pushToast(list, { id, text, tone, action }));
      clock.setTimeout(() => mounted.current && dismissToast(id), toastDuration(tone, options.ms));
    },
    [dismissToast, openFeedback],
  );

  const reportError = useCallback(
    (failure, fallback) => notify(errorToastText(failure, fallback, tRef.current, now.current.settings), 'error'),
    [notify],
  );

  const guard = useCallback(
    async (operation) => {
      try {
        return await (typeof operation === 'function' ? operation() : operation);
      } catch (failure) {
        reportError(failure, tRef.current('common.error', { msg: failureText(failure) }));
        return undefined;
      }
    },
    [reportError],
  );

  // Answers of the screens' reads, kept while the window lives; failures are shown as guard does.
  const [commandCache] = useState(() =>
    createCommandCache((failure) => reportError(failure, tRef.current('common.error', { msg: failureText(failure) }))),
  );

  const acceptSettings = useCallback((record) => {
    latestSettings.current = record;
    setSettingsState(record);
  }, []);

  const patchHotkeyErrors = (problems) =>
    setStatus((s) => (s ? { ...s, hotkeyErrors: problems || {} } : s));

  // Saves run one after the other; each builds its record from the newest one when its turn
  // comes. A failure is shown here and the save resolves undefined: it never rejects, so no
  // caller shows it again.
  const queueSave = useCallback(
    (makeRecord) => {
      const run = async () => {
        const record = makeRecord(latestSettings.current);
        if (!record) return undefined;
        try {
          const answer = await api.saveSettings(record);
          patchHotkeyErrors(answer.hotkeyProblems);
          acceptSettings(answer.saved);
          return answer.saved;
        } catch (failure) {
          reportError(failure, failureText(failure));
          return undefined;
        }
      };
      const result = saveChain.current.then(run, run);
      saveChain.current = result;
      return result;
    },
    [acceptSettings, reportError],
  );

  // A whole record: what differs from the settings shown is merged into the newest record.
  const saveSettings = useCallback(
    (next) => {
      const difference = diffSettings(now.current.settings, next);
      return queueSave((latest) => mergeSettings(latest ?? next, difference));
    },
    [queueSave],
  );

  // Only the keys given (objects merged key by key, lists replaced), merged into the newest
  // record: a control that commits one value cannot bring back stale values of others. Nothing
  // is saved before settings have loaded.
  const patchSettings = useCallback(
    (patch) => queueSave((latest) => (latest ? mergeSettings(latest, patch) : undefined)),
    [queueSave],
  );

  // Resolves with the saved card, or undefined after showing the failure.
  const saveItem = useCallback(
    async (item) => {
      try {
        const answer = await api.saveItem(item);
        patchHotkeyErrors(answer.hotkeyProblems);
        const saved = answer.saved;
        setItems((list) => {
          const i = list.findIndex((c) => c.id === saved.id);
          if (i < 0) return [...list, saved];
          const copy = [...list];
          copy[i] = saved;
          return copy;
        });
        return saved;
      } catch (failure) {
        reportError(failure, failureText(failure));
        return undefined;
      }
    },
    [reportError, setItems],
  );

  const addItems = useCallback(
    (added) =>
      setItems((list) => {
        const copy = [...list];
        for (const card of added || []) {
          const i = copy.findIndex((c) => c.id === card.id);
          if (i >= 0) copy[i] = card;
          else copy.push(card);
        }
        return copy;
      }),
    [setItems],
  );

  const reorderItems = useCallback(
    async (ids) => {
      const pos = new Map(ids.map((id, i) => [id, i]));
      setItems((list) => {
        const known = list.filter((c) => pos.has(c.id)).sort((a, b) => pos.get(a.id) - pos.get(b.id));
        return [...known, ...list.filter((c) => !pos.has(c.id))];
      });
      try {
        setItems(await api.reorderItems(ids));
      } catch (failure) {
        reportError(failure, failureText(failure));
        try {
          setItems(await api.getLibrary());
        } catch {
          // the next library event brings the true order
        }
      }
    },
    [reportError, setItems],
  );

  const reportOutcome = useCallback(
    (outcome) => {
      const text = outcomeToastText(outcome, tRef.current, now.current.settings);
      if (text) notify(text, 'error');
    },
    [notify],
  );

  const play = useCallback(async (id) => reportOutcome(await guard(() => api.playItem(id))), [guard, reportOutcome]);
  const playDraft = useCallback(async (item) => reportOutcome(await guard(() => api.playDraft(item))), [guard, reportOutcome]);
  const stopAll = useCallback(() => guard(() => api.stopAll()), [guard]);

  const confirm = useCallback((message) => new Promise((resolve) => setConfirmRequest({ message, resolve })), []);

  const go = useCallback((next) => {
    setView(next);
    bridge.track('view.opened', { view: next });
  }, []);

  const refreshStreamer = useCallback(async () => {
    try {
      setStreamerState(await api.streamerGet());
      setStreamerError(null);
    } catch (failure) {
      setStreamerError(toApiError(failure));
    }
  }, []);

  const askMenuRemoval = useCallback((n) => new Promise((resolve) => setMenuQuestion({ n, resolve })), []);

  const deleteItems = useCallback(
    (ids) =>
      runDelete(
        {
          api,
          t: tRef.current,
          deleting: deleting.current,
          getItems: () => now.current.items,
          setItems,
          getStreamer: () => now.current.streamer,
          refreshStreamer,
          notify,
          reportError,
          askMenuRemoval,
        },
        ids,
      ),
    [askMenuRemoval, notify, refreshStreamer, reportError, setItems],
  );

  // Status and activity events come in bursts during plays: each burst is applied in one render.
  const pendingEvents = useRef({ status: undefined, activity: [], scheduled: false });
  const applyEvents = useCallback(() => {
    const p = pendingEvents.current;
    if (!p.scheduled) return;
    p.scheduled = false;
    if (!mounted.current) return;
    if (p.status !== undefined) setStatus(p.status);
    if (p.activity.length) {
      // Gathered oldest first: the newest ACTIVITY_KEPT, newest first.
      const fresh = p.activity.slice(-ACTIVITY_KEPT).reverse();
      setActivity((list) => [...fresh, ...list].slice(0, ACTIVITY_KEPT));
    }
    p.status = undefined;
    p.activity = [];
  }, []);
  const queueEvent = useCallback(
    (add) => {
      const p = pendingEvents.current;
      add(p);
      if (p.scheduled) return;
      p.scheduled = true;
      clock.frame(applyEvents);
      clock.setTimeout(applyEvents, EVENT_FRAME_FALLBACK_MS);
    },
    [applyEvents],
  );

  // Start-up: subscribe first, then load, so no change between the two is lost.
  useEffect(() => {
    mounted.current = true;
    const subs = [
      bridge.onStatus((s) => queueEvent((p) => (p.status = s))),
      bridge.onLibrary((list) => {
        setItems(list);
        commandCache.invalidate('library');
      }),
      // A frame of a flood brings hundreds: each entry is one push, ordered once when applied;
      // past twice what the log keeps, the older half goes.
      bridge.onActivity((entry) => {
        // Expected conditions the streamer can mend, not faults to report.
        const told = activityToastText(entry, tRef.current);
        if (told) notify(told, 'error', { report: false });
        queueEvent((p) => {
          if (p.activity.length >= 2 * ACTIVITY_KEPT) p.activity.splice(0, ACTIVITY_KEPT);
          p.activity.push(entry);
        });
      }),
      bridge.onLive((l) => {
        setLive(l);
        commandCache.invalidate('live-changed');
      }),
      bridge.onSettings((s) => {
        acceptSettings(s);
        commandCache.invalidate('settings');
      }),
    ];
    Promise.all([api.getLibrary(), api.getSettings(), api.getStatus(), api.getActivity()]).then(
      ([lib, set, stat, act]) => {
        if (!mounted.current) return;
        setItems(lib);
        acceptSettings(set);
        setStatus(stat);
        setActivity((act || []).slice(0, ACTIVITY_KEPT));
      },
      (failure) => mounted.current && notify(failureText(failure), 'error'),
    );
    if (isMain) subs.push(bridge.onOpenFeedback(() => openFeedback()));
    return () => {
      mounted.current = false;
      subs.forEach(unlistenLater);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- subscribes and loads once per window; the handlers it passes are stable callbacks

  useEffect(() => {
    api.liveStatus().then((l) => mounted.current && setLive(l), () => {});
  }, [signedIn]);

  useEffect(() => {
    if (!signedIn) {
      setStreamerState(null);
      setStreamerError(null);
      return undefined;
    }
    refreshStreamer();
    const sub = bridge.onStreamerChanged(() => {
      refreshStreamer();
      commandCache.invalidate('streamer-changed');
    });
    return () => unlistenLater(sub);
  }, [signedIn, refreshStreamer, commandCache]);

  // Tip alerts: re-subscribed with each language so the toast speaks it.
  useEffect(() => {
    const sub = bridge.onTipAlert((alert) => {
      if (!alert) return;
      setTipFeed((list) => [{ seq: alert.seq, tip: alert.tip, at: clock.now() }, ...list.filter((e) => e.seq !== alert.seq)].slice(0, TIP_FEED_KEPT));
      if (tipsViewOpen.current && document.hasFocus()) return;
      const tip = alert.tip || {};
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

  // The streamer account speaks the interface language; a newer change supersedes an older one.
  const languageSync = useRef(0);
  useEffect(() => {
    if (!signedIn || !streamer || !settings) return;
    if (streamer.settings?.language === language) return;
    const ticket = ++languageSync.current;
    api.streamerSaveProfile({ settings: { language } }).then(
      (record) => ticket === languageSync.current && setStreamerState(record),
      (failure) => ticket === languageSync.current && setStreamerError(toApiError(failure)),
    );
  }, [signedIn, settings, language, streamer]);

  useEffect(() => {
    if (settings && settings.onboarded === false && !onboardingShown.current) {
      onboardingShown.current = true;
      setOnboardingOpen(true);
    }
  }, [settings]);

  const setTipsViewOpen = useCallback((open) => {
    tipsViewOpen.current = Boolean(open);
  }, []);
  const openOnboarding = useCallback(() => setOnboardingOpen(true), []);

  /** @type {import('./context-value.js').AppActions} */
  const actions = useMemo(
    () => ({
      go,
      saveItem,
      deleteItems,
      reorderItems,
      saveSettings,
      patchSettings,
      acceptSettings,
      confirm,
      addItems,
      setItems,
      play,
      playDraft,
      stopAll,
      notify,
      guard,
      reportError,
      setStreamer: setStreamerState,
      refreshStreamer,
      setTipsViewOpen,
      openOnboarding,
      openFeedback,
      isMain,
    }),
    // Every entry is stable, so the object is made once.
    [go, saveItem, deleteItems, reorderItems, saveSettings, patchSettings, acceptSettings, confirm, addItems, setItems, play, playDraft, stopAll, notify, guard,
      reportError, refreshStreamer, setTipsViewOpen, openOnboarding, openFeedback, isMain],
  );
  // The same set while its cards stay the same, so a play's entry does not redraw the board.
  const missingShown = useRef(new Set());
  const missingMedia = useMemo(() => {
    const next = missingMediaCards(activity, items);
    const prev = missingShown.current;
    if (next.size === prev.size && [...next].every((id) => prev.has(id))) return prev;
    missingShown.current = next;
    return next;
  }, [activity, items]);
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

  const answerConfirm = useCallback(
    (yes) => {
      confirmRequest?.resolve(yes);
      setConfirmRequest(null);
    },
    [confirmRequest],
  );
  const answerMenu = useCallback(
    (yes) => {
      menuQuestion?.resolve(yes);
      setMenuQuestion(null);
    },
    [menuQuestion],
  );
  const closeOnboarding = useCallback(() => setOnboardingOpen(false), []);
  const closeFeedback = useCallback(() => setFeedbackDraft(null), []);

  // The provider's own dialogs and the toast stack, made again only when one of them changes:
  // the same element lets React skip them on every other render.
  const askRating = shouldAskRating({ isMain, dismissed: ratingDismissed, onboardingOpen, settings });
  const layer = useMemo(
    () => (
      <>
        {onboardingOpen && <Onboarding onClose={closeOnboarding} />}
        {/* A draft with another context or error text starts a fresh dialog. */}
        {feedbackDraft && (
          <FeedbackDialog key={`${feedbackDraft.context}|${feedbackDraft.errorText ?? ''}`} draft={feedbackDraft} onClose={closeFeedback} />
        )}
        {confirmRequest && <ConfirmDialog message={confirmRequest.message} onAnswer={answerConfirm} />}
        {menuQuestion && <MenuRemovalDialog n={menuQuestion.n} onAnswer={answerMenu} />}
        <ToastStack
          toasts={toasts}
          onDismiss={dismissToast}
          before={
            askRating && (
              <FeedbackAsk onDone={() => setRatingDismissed(true)} onDetails={() => openFeedback({ kind: 'other', context: 'after_stream' })} />
            )
          }
        />
      </>
    ),
    [Onboarding, FeedbackDialog, FeedbackAsk, onboardingOpen, closeOnboarding, feedbackDraft, closeFeedback, confirmRequest, answerConfirm,
      menuQuestion, answerMenu, toasts, dismissToast, askRating, openFeedback],
  );

  const slices = [
    [TranslateContext, t],
    [CommandCacheContext, commandCache],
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
  return slices.reduceRight(
    (inner, [Context, value]) => <Context.Provider value={value}>{inner}</Context.Provider>,
    <>
      {children}
      {layer}
    </>,
  );
}
