// Frames for the front end's clock in tests: a requested frame runs when the test settles
// (tests/render.js), never on real time.
import { clock } from '../src/shared/clock.js';

const queue = [];

export const requestFrame = (fn) => {
  queue.push(fn);
  return queue.length;
};

// Runs the frames requested so far; a frame requested meanwhile waits for the next call.
export function runFrames() {
  const due = queue.splice(0);
  for (const fn of due) fn(clock.now());
  return due.length;
}

// How many frames wait to run.
export const pendingFrames = () => queue.length;

export function installFrames() {
  queue.length = 0;
  clock.frame = requestFrame;
}
