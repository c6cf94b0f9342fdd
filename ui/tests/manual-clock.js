// A manual stand-in for the front end's one clock: timers run only when a test moves time on.
import { setClock } from '../src/shared/clock.js';
import { drained } from './drained.js';
import { requestFrame } from './frames.js';

export function installManualClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  setClock({
    frame: requestFrame,
    now: () => now,
    setTimeout: (fn, ms) => {
      const id = next++;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    clearTimeout: (id) => timers.delete(id),
  });
  return {
    now: () => now,
    // Time passing inside a step, as a slow answer takes it; no timer runs.
    pass(ms) {
      now += ms;
    },
    // Runs every timer due within `ms`, earliest first, and lets `settle` (promises, or React's
    // act) run after each.
    async advance(ms, settle = drained) {
      const end = now + ms;
      for (;;) {
        const due = [...timers.entries()].filter(([, x]) => x.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
        await settle();
      }
      now = end;
    },
  };
}
