// Combos: the same card played again within 8 s counts up (to x10) and shows a badge.
import { div, now } from './util.js';
import { stage } from './stage.js';

var COMBO_WINDOW_MS = 8000;
var COMBO_MAX = 10;
var comboEnabled = true;
/** @type {Map<string, { at: number, count: number }>} */
var combos = new Map();

/**
 * @param {unknown} itemId
 * @returns {number} 1 for a card not played again within the window
 */
export function comboCount(itemId) {
  if (!comboEnabled || typeof itemId !== 'string' || itemId === '') return 1;
  var t = now();
  combos.forEach(function (entry, key) {
    if (t - entry.at > COMBO_WINDOW_MS) combos.delete(key);
  });
  var prev = combos.get(itemId);
  var count = Math.min(COMBO_MAX, (prev ? prev.count : 0) + 1);
  combos.set(itemId, { at: t, count: count });
  return count;
}

/** @param {number} count */
export function comboBadge(count) {
  var el = div('combo-badge');
  el.textContent = 'x' + count;
  el.dataset.step = String(count);
  el.style.setProperty('--combo-scale', String(1 + (count - 2) * 0.055));
  el.style.setProperty('--combo-color', count <= 4 ? '#ffe45d' : count <= 7 ? '#ffb3ca' : '#8de2d0');
  return el;
}

// Turning combos off forgets every count and takes the shown badges away.
/** @param {boolean} on */
export function setComboEnabled(on) {
  comboEnabled = on;
  if (!comboEnabled) {
    combos.clear();
    stage.querySelectorAll('.combo-badge').forEach(function (el) {
      el.remove();
    });
  }
}
