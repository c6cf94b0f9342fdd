// @ts-check
// The toast list: newest last, at most four, each removed after its time.
export const MAX_TOASTS = 4;
export const ERROR_TOAST_MS = 6000;
export const TOAST_MS = 2600;

/** @typedef {import('./context-value.js').Toast} Toast */

/** @param {Toast[]} list @param {Toast} toast @returns {Toast[]} */
export function pushToast(list, toast) {
  const next = [...list, toast];
  return next.length > MAX_TOASTS ? next.slice(next.length - MAX_TOASTS) : next;
}

/** @param {import('./context-value.js').Tone} tone @param {number | undefined} ms */
export function toastDuration(tone, ms) {
  if (typeof ms === 'number') return ms;
  return tone === 'error' ? ERROR_TOAST_MS : TOAST_MS;
}
