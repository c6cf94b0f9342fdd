// The tip service's failures as {code, message, floor?}; anything else counts as a server error.
/** @typedef {{ code: string, message: string, floor?: number }} ApiError */

/** @param {any} failure  whatever the command rejected with @returns {ApiError} */
export function toApiError(failure) {
  if (failure && typeof failure === 'object' && failure.code !== undefined && failure.code !== null) {
    /** @type {ApiError} */
    const out = { code: String(failure.code), message: failure.message == null ? '' : String(failure.message) };
    if (typeof failure.floor === 'number') out.floor = failure.floor;
    return out;
  }
  return { code: 'server', message: String(failure) };
}

// A failure of the tip service as one line: its message, else its code; any other as it is.
/** @param {unknown} failure */
export function apiErrorText(failure) {
  const e = toApiError(failure);
  // A failure that is no {code, message} object is shown as it is.
  if (e.code === 'server' && (failure === null || typeof failure !== 'object')) return String(failure);
  return e.message || e.code || String(failure);
}

// The failure's text as the error toasts show it.
/** @param {any} failure  whatever the command rejected with */
export function failureText(failure) {
  if (failure && typeof failure === 'object') {
    if (typeof failure.message === 'string' && failure.message) return failure.message;
    if (failure.code !== undefined) return String(failure.code);
  }
  return String(failure);
}
