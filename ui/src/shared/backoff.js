// @ts-check
// The wait before a change the service failed to save is sent again by itself: each wait twice
// the one before, up to a minute, so a service that stays down gets a request a minute at most.
import { clock } from './clock.js';

/** @typedef {import('./clock.js').TimerId} TimerId */

export const RETRY_FIRST_MS = 2000;
export const RETRY_MAX_MS = 60000;

// The tip service's failures that say nothing of the change itself (the service or the way to it
// was down, busy or in the middle of another change): worth sending the same change again.
/** @param {string} code */
export function retryWorthy(code) {
  return ['network', 'server', 'disabled', 'unauthorized', 'menu_conflict'].includes(code) || code.startsWith('http_');
}

/** @param {number} attempt how many resends already failed (0 for the first) */
export const retryDelay = (attempt) => Math.min(RETRY_FIRST_MS * 2 ** attempt, RETRY_MAX_MS);

/**
 * One resend waiting at a time. `schedule` arms it to run `send` after the next wait of the
 * backoff; `reset` starts the waits over (the change was saved, or the streamer made a new one);
 * `cancel` drops a waiting resend without touching the count.
 */
export class Resend {
  constructor() {
    this.attempt = 0;
    /** @type {TimerId | undefined} */
    this.timer = undefined;
  }

  /** @param {() => void} send */
  schedule(send) {
    this.cancel();
    const delay = retryDelay(this.attempt);
    this.attempt += 1;
    this.timer = clock.setTimeout(() => {
      this.timer = undefined;
      send();
    }, delay);
  }

  cancel() {
    if (this.timer !== undefined) clock.clearTimeout(this.timer);
    this.timer = undefined;
  }

  reset() {
    this.cancel();
    this.attempt = 0;
  }
}
