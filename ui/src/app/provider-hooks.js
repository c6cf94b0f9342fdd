// @ts-check
// The steps AppProvider joins that are not state of their own: reporting failures, the plays,
// the tip feed, the window's subscriptions and first load, and the cards whose media is missing.
// Each takes its inputs once, by name.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import * as bridge from './bridge.js';
import { api, unlistenLater } from './bridge.js';
import { clock } from '../shared/clock.js';
import { createCommandCache } from './commands.js';
import {
  activityToastText,
  errorToastText,
  isExpectedFailure,
  missingMediaCards,
  outcomeToastText,
} from './report-error.js';
import { failureText } from '../shared/api-error.js';
import { failureLine, isServiceFailure } from './service-failures.js';
import { formatMoney } from '../shared/money.js';
import { ACTIVITY_KEPT } from './event-batch.js';

/** @typedef {import('./context-value.js').AppActions} AppActions */
/** @typedef {import('./context-value.js').LatestRef} LatestRef */

export const TIP_FEED_KEPT = 100;

/**
 * Failures told as toasts, the guard that catches them, and the screens' read cache, whose
 * answers are kept while the window lives and whose failures are shown as guard does.
 * @param {{ latest: LatestRef, notify: AppActions['notify'] }} deps
 */
export function useReporting({ latest, notify }) {
  /** @type {AppActions['reportError']} */
  const reportError = useCallback(
    (failure, fallback) => {
      const { t, settings } = latest.current;
      const text = errorToastText(failure, fallback, t, settings);
      // The tip service's own words go behind "Details", under a line of the app's.
      const line = text === fallback && isServiceFailure(failure) ? failureLine(t, failure) : { text, detail: '' };
      notify(line.text, 'error', { report: !isExpectedFailure(failure), detail: line.detail });
    },
    [notify, latest],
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
    [reportError, latest],
  );
  const reportReadFailure = useCallback(
    (/** @type {unknown} */ failure) =>
      reportError(failure, latest.current.t('common.error', { msg: failureText(failure) })),
    [reportError, latest],
  );
  const [commandCache] = useState(() => createCommandCache(reportReadFailure));
  return { reportError, guard, commandCache };
}

// The cards whose editor is open: a play's problem is told there as mended there.
export function useEditorCards() {
  const editorCards = useRef(/** @type {Map<string, number>} */ (new Map()));
  /** @type {AppActions['editorOpened']} */
  const editorOpened = useCallback((id) => {
    const open = editorCards.current;
    open.set(id, (open.get(id) || 0) + 1);
    return () => {
      const left = (open.get(id) || 1) - 1;
      if (left) open.set(id, left);
      else open.delete(id);
    };
  }, []);
  return { editorCards, editorOpened };
}

/**
 * A play's refusal is told as a toast; a failed request as guard tells it.
 * @param {{ latest: LatestRef, guard: AppActions['guard'], notify: AppActions['notify'] }} deps
 */
export function usePlays({ latest, guard, notify }) {
  const reportOutcome = useCallback(
    (/** @type {string | undefined} */ outcome) => {
      const text = outcomeToastText(outcome, latest.current.t, latest.current.settings);
      if (text) notify(text, 'error');
    },
    [notify, latest],
  );
  /** @type {AppActions['play']} */
  const play = useCallback(async (id) => reportOutcome(await guard(() => api.playItem(id))), [guard, reportOutcome]);
  /** @type {AppActions['playDraft']} */
  const playDraft = useCallback(
    async (item) => reportOutcome(await guard(() => api.playDraft(item))),
    [guard, reportOutcome],
  );
  /** @type {AppActions['stopAll']} */
  const stopAll = useCallback(() => guard(() => api.stopAll()), [guard]);
  return { play, playDraft, stopAll };
}

// The screen the main window shows, each change counted as a view opened.
export function useView() {
  const [view, setView] = useState('memes');
  /** @type {AppActions['go']} */
  const go = useCallback((next) => {
    setView(next);
    bridge.track('view.opened', { view: next });
  }, []);
  return { view, go };
}

/**
 * The window's subscriptions, then its first load, so no change between the two is lost.
 * @param {object} deps
 * @param {ReturnType<typeof import('./event-batch.js').useEventBatch>} deps.events
 * @param {ReturnType<typeof import('./streamer-state.js').useStreamerState>} deps.account
 * @param {AppActions['setItems']} deps.setItems
 * @param {AppActions['acceptSettings']} deps.acceptSettings
 * @param {import('./commands.js').CommandCache} deps.commandCache
 * @param {import('react').RefObject<Map<string, number>>} deps.editorCards
 * @param {LatestRef} deps.latest
 * @param {AppActions['notify']} deps.notify
 * @param {AppActions['openFeedback']} deps.openFeedback
 * @param {boolean} deps.isMain
 * @param {() => void} deps.onLoaded the first load has settled, answered or not
 */
export function useStartup({
  onLoaded,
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
}) {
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
        events.setStatus(stat);
        events.setActivity((act || []).slice(0, ACTIVITY_KEPT));
        onLoaded();
      },
      (failure) => {
        if (!mounted) return;
        notify(failureText(failure), 'error');
        onLoaded();
      },
    );
    if (isMain) subs.push(bridge.onOpenFeedback(() => openFeedback()));
    return () => {
      mounted = false;
      subs.forEach(unlistenLater);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- subscribes and loads once per window; the handlers it passes are stable callbacks
}

/**
 * The tips received while the window lives, newest first; each told as a toast unless the tips
 * screen is open and in front. Re-subscribed with each language so the toast speaks it.
 * @param {{ t: import('../i18n/translate.js').Translator, language: string, notify: AppActions['notify'] }} deps
 */
export function useTipFeed({ t, language, notify }) {
  const [tipFeed, setTipFeed] = useState(/** @type {import('./context-value.js').TipFeedEntry[]} */ ([]));
  const tipsViewOpen = useRef(false);
  /** @type {AppActions['setTipsViewOpen']} */
  const setTipsViewOpen = useCallback((open) => {
    tipsViewOpen.current = Boolean(open);
  }, []);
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
  return { tipFeed, setTipsViewOpen };
}

/**
 * The cards whose media the activity found missing: the same set while its cards stay the
 * same, so a play's entry does not redraw the board.
 * @param {import('./records.js').PlayLogEntry[]} activity
 * @param {import('./records.js').Item[]} items
 */
export function useMissingMedia(activity, items) {
  const [missingMedia, setMissingMedia] = useState(() => new Set());
  const missingNow = useMemo(() => missingMediaCards(activity, items), [activity, items]);
  if (missingNow !== missingMedia && !sameSet(missingNow, missingMedia)) setMissingMedia(missingNow);
  return missingMedia;
}

/** @param {Set<string>} a @param {Set<string>} b */
function sameSet(a, b) {
  return a.size === b.size && [...a].every((id) => b.has(id));
}
