// The connection badge (shown with debug=1) and the test badge the app asks for.
import { badge, debug } from './stage.js';

var TEST_BADGE_MS = 3000;
/** @typedef {'connecting' | 'open' | 'closed'} ConnState */

var BADGE_TEXT = {
  connecting: 'Quibbet: connecting\u2026',
  open: 'Quibbet: connected',
  closed: 'Quibbet: reconnecting\u2026',
};
/** @type {ConnState} */
var conn = 'connecting';
/** @type {number | null} */
var testTimer = null;

/** @param {ConnState} state */
export function setConn(state) {
  conn = state;
  renderBadge();
}

export function renderBadge() {
  if (testTimer !== null) return;
  if (!debug) {
    badge.className = 'badge';
    badge.textContent = '';
    return;
  }
  badge.className = 'badge show state-' + conn;
  badge.textContent = BADGE_TEXT[conn];
}

export function showTest() {
  if (testTimer !== null) clearTimeout(testTimer);
  badge.className = 'badge show test';
  badge.textContent = 'Quibbet connected \u2713';
  testTimer = setTimeout(function () {
    testTimer = null;
    renderBadge();
  }, TEST_BADGE_MS);
}
