// Small helpers of the overlay page.

/**
 * @param {string} text
 * @param {...unknown} details
 */
export function warn(text, ...details) {
  console.warn('[trune] ' + text, ...details);
}

export function now() {
  return performance.now();
}

/**
 * @param {unknown} v
 * @returns {v is number}
 */
export function isNum(v) {
  return typeof v === 'number' && isFinite(v);
}

/**
 * @param {number} v
 * @param {number} lo
 * @param {number} hi
 */
export function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

/**
 * `v` when it is one of the words of `list`, else `fallback`.
 * @template {string} T
 * @template F
 * @param {readonly T[]} list
 * @param {unknown} v
 * @param {F} fallback
 * @returns {T | F}
 */
export function oneOf(list, v, fallback) {
  /** @type {readonly unknown[]} */
  var words = list;
  return typeof v === 'string' && words.indexOf(v) >= 0 ? /** @type {T} */ (v) : fallback;
}

/**
 * @param {() => void} fn
 * @returns {() => void} `fn` run on the first call only
 */
export function once(fn) {
  var done = false;
  return function () {
    if (done) return;
    done = true;
    fn();
  };
}

/** @param {string} [className] */
export function div(className) {
  var el = document.createElement('div');
  if (className) el.className = className;
  return el;
}
