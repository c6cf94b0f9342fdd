// @ts-check
// A failure of the tip service as the windows word it: the app's own line in the
// interface language, and the service's own text apart, for a detail the streamer can open.
import { apiErrorText } from '../shared/api-error.js';
import { hasKeyed, keyedText } from './keyed-text.js';

/** @typedef {import('../i18n/translate.js').Translator} Translator */

// The command errors of the live connection and the service's codes that have lines of their own;
// every other code gets the general line, its words behind "Details".
/** @type {Record<string, string>} */
const COMMAND_WORDS = { offline: 'live.error.offline', timeout: 'live.error.timeout' };
/** @type {Record<string, string>} */
const CODE_LINES = {
  network: 'err.live.network',
  unauthorized: 'err.live.unauthorized',
  disabled: 'err.live.disabled',
};

// A menu change the service left some entries out of: a failure for those entries.
export class SkippedEntries extends Error {
  /** @param {readonly string[]} ids */
  constructor(ids) {
    super(ids.join(', '));
    this.ids = [...ids];
  }
}

/** @param {Translator} t @param {unknown} failure @returns {{ text: string, detail: string }} */
export function failureLine(t, failure) {
  if (failure instanceof SkippedEntries)
    return { text: t('tips.menuSkipped', { n: failure.ids.length }), detail: failure.message };
  // The windows' own failures are lines of the app already.
  if (failure instanceof Error) return { text: keyedText(t, String(failure)), detail: '' };
  const raw = apiErrorText(failure);
  if (hasKeyed(raw)) return { text: keyedText(t, raw), detail: '' };
  if (COMMAND_WORDS[raw]) return { text: t(COMMAND_WORDS[raw]), detail: '' };
  const code = isServiceFailure(failure) ? String(/** @type {any} */ (failure).code) : raw;
  if (CODE_LINES[code]) return { text: t(CODE_LINES[code]), detail: raw === code ? '' : raw };
  return { text: t('live.error.service'), detail: raw };
}

// An answer of the tip service in its own words ({code, message}), not a failure of the app's.
/** @param {unknown} failure */
export const isServiceFailure = (failure) =>
  !!failure && typeof failure === 'object' && !(failure instanceof Error) && /** @type {any} */ (failure).code != null;

// A failure told as an error toast: the app's line, the service's words behind "Details".
/** @param {(text: string, tone: 'error', options: { detail: string }) => void} notify @param {Translator} t @param {unknown} failure */
export function notifyFailure(notify, t, failure) {
  const line = failureLine(t, failure);
  notify(line.text, 'error', { detail: line.detail });
}

// What the streamer can open under a line of the app's own: the service's words, or the line.
/** @param {Translator} t @param {unknown} failure */
export function failureDetail(t, failure) {
  const line = failureLine(t, failure);
  return line.detail || line.text;
}

// The tip page could not be read: the app's line, the service's words behind "Details".
/** @param {Translator} t @param {unknown} failure */
export function tipPageLoadLine(t, failure) {
  const line = failureLine(t, failure);
  return { text: t('tips.loadError', { msg: line.text }), detail: line.detail };
}
