// @ts-check
// Failures told as toasts, the guard that catches them, and the screens' read cache.
import { useCallback, useState } from 'react';
import { createCommandCache } from './commands.js';
import { errorToastText, isExpectedFailure } from './report-error.js';
import { failureText } from '../shared/api-error.js';
import { failureLine, isServiceFailure } from './service-failures.js';
import { keyedDetail } from './keyed-text.js';

/** @typedef {import('./context-value.js').AppActions} AppActions */
/** @typedef {import('./context-value.js').LatestRef} LatestRef */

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
      // The tip service's own words, and those the back end sends beside its lines (a refused
      // save's step, file and system error), go behind "Details", under a line of the app's.
      const line =
        text === fallback && isServiceFailure(failure)
          ? failureLine(t, failure)
          : { text, detail: keyedDetail(failureText(failure)) };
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
