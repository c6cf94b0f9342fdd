// The tip link: always on the stage as a chip, or under each alert, with a QR code when asked for.
import { div, oneOf, warn } from './util.js';
import { stage } from './stage.js';

var Qr = typeof globalThis.QuibbetQr === 'function' ? globalThis.QuibbetQr : null;
var TIP_MODES = /** @type {const} */ (['off', 'afterAlerts', 'always']);
/** @type {(typeof TIP_MODES)[number]} */
var tipLinkMode = 'afterAlerts';
var tipLinkQr = false;
var tipUrl = '';

var tipChip = div('tip-chip');
tipChip.hidden = true;
stage.appendChild(tipChip);

/** @param {HTMLElement} el */
function fillTip(el) {
  el.textContent = '';
  if (tipLinkQr && Qr) {
    try {
      var qr = document.createElement('span');
      qr.className = 'tip-qr';
      qr.innerHTML = Qr(tipUrl); // our own encoder's SVG: the one markup this page inserts
      el.appendChild(qr);
    } catch (e) {
      warn('tip qr failed', e);
    }
  }
  var url = document.createElement('span');
  url.className = 'tip-url';
  url.textContent = tipUrl.replace(/^https?:\/\//i, '');
  el.appendChild(url);
}

/**
 * @param {HTMLElement} el
 * @param {boolean} show
 */
export function showTip(el, show) {
  el.hidden = !show;
  if (show) fillTip(el);
}

export function refreshTips() {
  showTip(tipChip, !!tipUrl && tipLinkMode === 'always');
  var lines = tipLinesShown();
  stage.querySelectorAll('.tip-line').forEach(function (el) {
    showTip(/** @type {HTMLElement} */ (el), lines);
  });
}

// Whether a play's slot shows the tip line under it.
export function tipLinesShown() {
  return !!tipUrl && tipLinkMode === 'afterAlerts';
}

// The tip link settings of a "stage" message.
/**
 * @param {unknown} mode
 * @param {unknown} qr
 */
export function setTipLink(mode, qr) {
  tipLinkMode = oneOf(TIP_MODES, mode, 'afterAlerts');
  tipLinkQr = qr === true;
  refreshTips();
}

// Only web addresses become the tip link; anything else removes it.
/** @param {unknown} url */
export function setTipUrl(url) {
  tipUrl = typeof url === 'string' && /^https?:\/\//i.test(url) ? url : '';
  refreshTips();
}
