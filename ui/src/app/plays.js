// @ts-check
import { useCallback } from 'react';
import { api } from './bridge.js';
import { outcomeToastText } from './report-error.js';

/** @typedef {import('./context-value.js').AppActions} AppActions */
/** @typedef {import('./context-value.js').LatestRef} LatestRef */

/**
 * A play's refusal is told as a toast; a failed request as guard tells it.
 * @param {{ latest: LatestRef, guard: AppActions['guard'], notify: AppActions['notify'] }} deps
 */
export function usePlays({ latest, guard, notify }) {
  const reportOutcome = useCallback(
    (/** @type {string | undefined} */ outcome) => {
      const text = outcomeToastText(outcome, latest.current.t, latest.current.settings);
      // Off stream the streamer connects the page: told as a hotkey's entry is, with no report.
      if (text) notify(text, 'error', String(outcome).startsWith('offline') ? { report: false } : {});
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
