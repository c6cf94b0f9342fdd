// @ts-check
import { useEffect } from 'react';
import * as bridge from './bridge.js';
import { api, unlistenLater } from './bridge.js';
import { activityToastText } from './report-error.js';
import { failureText } from '../shared/api-error.js';
import { ACTIVITY_KEPT } from './event-batch.js';
import { adoptKeptDraft } from './kept-draft.js';

/** @typedef {import('./context-value.js').AppActions} AppActions */
/** @typedef {import('./context-value.js').LatestRef} LatestRef */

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
export function useStartup(deps) {
  useEffect(() => {
    let mounted = true;
    // A library event carries the whole list as it is after its change, so once one has come the
    // first load's answer, read before it may have been, is not newer and must not replace it.
    let libraryHeard = false;
    const subs = [
      bridge.onStatus(deps.events.queueStatus),
      bridge.onLibrary((list) => {
        libraryHeard = true;
        deps.setItems(list);
        deps.commandCache.invalidate('library');
      }),
      bridge.onActivity((entry) => {
        // Expected conditions the streamer can mend, not faults to report.
        const inEditor = Boolean(entry?.itemId && deps.editorCards.current.has(entry.itemId));
        const told = activityToastText(entry, deps.latest.current.t, inEditor, deps.latest.current.settings);
        if (told) deps.notify(told, 'error', { report: false });
        deps.events.queueActivity(entry);
      }),
      bridge.onLive((l) => {
        deps.account.setLive(l);
        deps.commandCache.invalidate('live-changed');
      }),
      bridge.onSettings((s) => {
        deps.acceptSettings(s);
        deps.commandCache.invalidate('settings');
      }),
    ];
    // The editor's draft kept in the data folder is taken before the library, which the board
    // looks for it in.
    Promise.all([
      api.getLibrary(),
      api.getSettings(),
      api.getStatus(),
      api.getActivity(),
      deps.isMain ? api.keptEditorDraft().catch(() => null) : null,
    ]).then(
      ([lib, set, stat, act, kept]) => {
        if (!mounted) return;
        adoptKeptDraft(kept);
        if (!libraryHeard) deps.setItems(lib);
        deps.acceptSettings(set);
        deps.events.setStatus(stat);
        deps.events.setActivity((act || []).slice(0, ACTIVITY_KEPT));
        deps.onLoaded();
      },
      (failure) => {
        if (!mounted) return;
        deps.notify(failureText(failure), 'error');
        deps.onLoaded();
      },
    );
    if (deps.isMain) subs.push(bridge.onOpenFeedback(() => deps.openFeedback()));
    return () => {
      mounted = false;
      subs.forEach(unlistenLater);
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- subscribes and loads once per window; the handlers it passes are stable callbacks
}
