// One factor for every real-time limit in the browser and window tests. A limit only bounds a
// failure, so it grows where parallel suites starve each other, and is bounded (MAX_TIME_SCALE)
// so that no timer overflows and a hung call still fails well inside a CI run. It is applied
// once, where the limit is set: `limit(ms)` gives a `Scaled`, which timers and signals take as a
// number of ms and which `limit` (and so every wait that scales its own limit) refuses.
//
// Every limit also ends inside the entry: ctest's TIMEOUT for it reaches the process
// (QUIBBET_TEST_TIMEOUT, cmake/test_needs.cmake), and no wait outlasts `WAITS_END`, however far
// the factor stretches it. The last part of the entry is kept for the watchdog
// (./watchdog.mjs), which at `WATCH_AT` reports what a stuck case is waiting on and ends the
// waits, for stopping what the tests started, and last for the test runner's own backstop
// (./backstop.mjs): ctest's own kill, which prints nothing of a case that never ended, does not
// come first.
import { readFileSync } from 'node:fs';
import os from 'node:os';

export const MAX_TIME_SCALE = 20;

// 16 divided by the cores this process may run on (2 on 8 cores, 8 on 2), times the load per
// core of the machine when it runs more threads than it has cores, never below 1 nor above
// MAX_TIME_SCALE. The load is the machine's runnable threads, so it is shared out over the
// machine's cores (`online`), not over the few this process may use.
export function timeScaleFor({ cores, online, load }) {
  const usable = Math.max(1, cores);
  const perCore = Math.max(1, load / Math.max(usable, online));
  return Math.min(MAX_TIME_SCALE, Math.max(1, 16 / usable) * perCore);
}

// The machine's runnable threads: the larger of the run queue now (the fourth field of
// /proc/loadavg, "running/total") and the one-minute load average.
function machineLoad() {
  let running = 0;
  try {
    running = Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[3].split('/')[0]) || 0;
  } catch {
    // no /proc: the load average alone
  }
  return Math.max(os.loadavg()[0], running);
}

const given = Number(process.env.QUIBBET_TIME_SCALE);
export const TIME_SCALE =
  given > 0
    ? Math.min(MAX_TIME_SCALE, Math.max(1, given))
    : timeScaleFor({ cores: os.availableParallelism(), online: os.cpus().length, load: machineLoad() });

// When this entry began: this process's start, or its parent's where that is the test runner
// that started this file (`node --test` runs each file in a process of its own). The runner
// itself, and a runner a test started, begin their own entry.
function entryStart() {
  const own = performance.timeOrigin;
  if (!process.env.NODE_TEST_CONTEXT) return own;
  try {
    const stat = readFileSync(`/proc/${process.ppid}/stat`, 'utf8');
    if (readFileSync(`/proc/${process.ppid}/comm`, 'utf8').trim() !== 'node') return own;
    const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
    const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
    const parent = Date.now() - (uptime - ticks / 100) * 1000;
    return Number.isFinite(parent) ? Math.min(own, parent) : own;
  } catch {
    return own;
  }
}

// The entry's time in seconds (0 when run outside ctest: no end but the limits' own).
export const ENTRY_SECONDS = Number(process.env.QUIBBET_TEST_TIMEOUT) > 0 ? Number(process.env.QUIBBET_TEST_TIMEOUT) : 0;
export const ENTRY_END = ENTRY_SECONDS ? entryStart() + ENTRY_SECONDS * 1000 : Infinity;
// The test runner's own backstop (./backstop.mjs) ends a file still running here, at least 20 s
// before ctest's kill: what it prints and keeps must land before that kill, on a loaded machine too.
export const BACKSTOP_AT = ENTRY_END - Math.max(20_000, ENTRY_SECONDS * 50);
// A fifth of the entry, 16 to 90 s, before the backstop, for reporting and stopping.
const RESERVE = Math.min(90_000, Math.max(16_000, ENTRY_SECONDS * 200));
// The watchdog reports here and ends every wait; a wait still going at WAITS_END (the report
// itself stuck) fails by itself; stopping the tests' programs ends by STOPS_END.
export const WATCH_AT = BACKSTOP_AT - RESERVE;
export const WAITS_END = BACKSTOP_AT - RESERVE / 2;
export const STOPS_END = BACKSTOP_AT - RESERVE / 4;

// Node's fetch gives up on an answer's headers by itself after 300 s, as a bare "fetch failed"
// that names no step: every fetch of the harnesses ends well before on a limit of its own.
export const FETCH_MOST_MS = 240_000;
// The signal for a fetch bounded by `ms` (already what the caller means: scaled or not), by
// FETCH_MOST_MS, by the watchdog's end of the waits and by `others`. Its own timer, not
// AbortSignal.timeout: a timeout signal held only by AbortSignal.any may be collected before it
// fires, leaving the fetch to node's own limit. Unreferenced, so it keeps no finished file alive.
export function fetchSignal(ms, ...others) {
  const c = new AbortController();
  const most = Math.min(Number(ms), FETCH_MOST_MS);
  const timer = setTimeout(() => c.abort(new DOMException(`no answer within ${most} ms`, 'TimeoutError')), most);
  timer.unref();
  c.signal.addEventListener('abort', () => clearTimeout(timer), { once: true });
  for (const s of [waitsSignal(), ...others]) {
    if (s.aborted) c.abort(s.reason);
    else s.addEventListener('abort', () => c.abort(s.reason), { once: true });
  }
  return c.signal;
}

// What the tests are waiting on now, for the watchdog's report; ended all at once by it.
const waiting = new Set();
let ended = null;
// Marks a wait on `what` (a text, or a function read only when needed) as begun; the result ends it.
export function waitingOn(what) {
  const entry = { what, since: Date.now() };
  waiting.add(entry);
  return () => waiting.delete(entry);
}
export function stillWaiting() {
  return [...waiting].map((w) => ({ what: typeof w.what === 'function' ? w.what() : w.what, since: w.since }));
}
// Ends every wait now and later with `reason`: the watchdog's, once it has reported.
export function endWaits(reason) {
  ended = reason;
  for (const listener of endListeners) listener(reason);
}
const endListeners = new Set();
// An AbortSignal that aborts when the waits end (for a fetch or a child process of a wait).
export function waitsSignal() {
  const c = new AbortController();
  if (ended) c.abort(new Error(ended));
  else {
    const listener = (reason) => {
      endListeners.delete(listener);
      c.abort(new Error(reason));
    };
    endListeners.add(listener);
  }
  return c.signal;
}
export const waitsEnded = () => ended;
// Resolves when the waits end: for a wait of its own kind (a stop) to race.
export const whenWaitsEnd = () =>
  new Promise((resolve) => {
    const signal = waitsSignal();
    if (signal.aborted) resolve();
    else signal.addEventListener('abort', () => resolve(), { once: true });
  });

// A limit grown by the factor; timers, signals and arithmetic read it as its number of ms.
export class Scaled {
  constructor(ms) {
    this.ms = ms;
  }
  valueOf() {
    return this.ms;
  }
  toJSON() {
    return this.ms;
  }
  toString() {
    return String(this.ms);
  }
}

function check(ms) {
  if (ms instanceof Scaled) throw new TypeError(`a limit of ${ms.ms} ms is already scaled: scale it once`);
  if (typeof ms !== 'number' || !(ms >= 0)) throw new TypeError(`a limit is a number of ms, not ${ms}`);
}
const upTo = (ms, end) => new Scaled(Math.round(Math.max(0, Math.min(ms * TIME_SCALE, end - Date.now()))));

// `ms` (what an idle machine needs) grown by the factor, ending by WAITS_END; a limit already
// grown is refused.
export function limit(ms) {
  check(ms);
  return upTo(ms, WAITS_END);
}
// The same for stopping what a test started, which goes on after the waits have ended.
export function stopLimit(ms) {
  check(ms);
  return upTo(ms, STOPS_END);
}

// The one poll of the browser and window tests: runs `fn` (it may be async) every `every` ms
// until it returns something truthy, and resolves with that; after `ms` (grown by the factor
// above) it throws "timed out waiting for <what>". `what` may be a function, read only then.
// When the watchdog ends the waits, it throws "the entry's time (N s) ran out waiting for <what>".
export async function pollUntil(what, fn, { ms = 10000, every = 15 } = {}) {
  const end = Date.now() + limit(ms);
  const name = () => (typeof what === 'function' ? what() : what);
  const done = waitingOn(what);
  try {
    for (;;) {
      if (ended) throw new Error(`${ended} waiting for ${name()} (the watchdog's report is above)`);
      const v = await fn();
      if (v) return v;
      if (ended) throw new Error(`${ended} waiting for ${name()} (the watchdog's report is above)`);
      if (Date.now() > end) throw new Error(`timed out waiting for ${name()}`);
      await new Promise((r) => setTimeout(r, every));
    }
  } finally {
    done();
  }
}
