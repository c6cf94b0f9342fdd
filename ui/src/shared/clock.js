// The one clock every timer of the front end goes through, so tests can drive time.
/** @typedef {ReturnType<typeof globalThis.setTimeout>} TimerId */
/** @typedef {{ now: () => number, setTimeout: (fn: () => void, ms: number) => TimerId, clearTimeout: (id: TimerId | undefined) => void, setInterval: (fn: () => void, ms: number) => TimerId, clearInterval: (id: TimerId | undefined) => void, frame: (fn: (time: number) => void) => unknown }} Clock */
/** @type {Clock} */
const real = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (id) => globalThis.clearInterval(id),
  frame: (fn) =>
    globalThis.requestAnimationFrame ? globalThis.requestAnimationFrame(fn) : globalThis.setTimeout(fn, 0),
};

export const clock = { ...real };

/** @param {Partial<Clock> | null | undefined} replacement */
export function setClock(replacement) {
  Object.assign(clock, real, replacement || {});
}
