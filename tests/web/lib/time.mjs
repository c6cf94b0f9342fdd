// One factor for every real-time limit in the browser and window tests. A limit only bounds a
// failure, so it grows where parallel suites starve each other: QUIBBET_TIME_SCALE when set,
// else 16 divided by the cores this process may run on (2 on 8 cores, 8 on 2), times the load per
// core when the machine runs more than its cores (the one-minute load average), never below 1.
import os from 'node:os';

const given = Number(process.env.QUIBBET_TIME_SCALE);
const cores = Math.max(1, os.availableParallelism());
const perCore = Math.max(1, os.loadavg()[0] / cores);
export const TIME_SCALE = given > 0 ? given : Math.max(1, 16 / cores) * perCore;

export const limit = (ms) => Math.round(ms * TIME_SCALE);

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
