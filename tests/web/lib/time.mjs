// One factor for every real-time limit in the browser and window tests. A limit only bounds a
// failure, so it grows where parallel suites starve each other, and is bounded (MAX_TIME_SCALE)
// so that no timer overflows and a hung call still fails well inside a CI run. It is applied
// once, where the limit is set: `limit(ms)` gives a `Scaled`, which timers and signals take as a
// number of ms and which `limit` (and so every wait that scales its own limit) refuses.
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

// `ms` (what an idle machine needs) grown by the factor; a limit already grown is refused.
export function limit(ms) {
  if (ms instanceof Scaled) throw new TypeError(`a limit of ${ms.ms} ms is already scaled: scale it once`);
  if (typeof ms !== 'number' || !(ms >= 0)) throw new TypeError(`a limit is a number of ms, not ${ms}`);
  return new Scaled(Math.round(ms * TIME_SCALE));
}

// The one poll of the browser and window tests: runs `fn` (it may be async) every `every` ms
// until it returns something truthy, and resolves with that; after `ms` (grown by the factor
// above) it throws "timed out waiting for <what>". `what` may be a function, read only then.
export async function pollUntil(what, fn, { ms = 10000, every = 15 } = {}) {
  const end = Date.now() + limit(ms);
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}
