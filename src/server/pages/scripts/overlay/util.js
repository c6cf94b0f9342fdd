// Small helpers of the overlay page.

export function warn(text) {
  var args = Array.prototype.slice.call(arguments, 1);
  console.warn.apply(console, ['[trune] ' + text].concat(args));
}

export function now() {
  return performance.now();
}

export function isNum(v) {
  return typeof v === 'number' && isFinite(v);
}

export function clamp(v, lo, hi) {
  return Math.min(hi, Math.max(lo, v));
}

export function oneOf(list, v, fallback) {
  return typeof v === 'string' && list.indexOf(v) >= 0 ? v : fallback;
}

export function once(fn) {
  var done = false;
  return function () {
    if (done) return;
    done = true;
    fn();
  };
}

export function div(className) {
  var el = document.createElement('div');
  if (className) el.className = className;
  return el;
}
