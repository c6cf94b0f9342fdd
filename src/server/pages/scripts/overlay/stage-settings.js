// The "stage" message: combos, the tip link, the credit line, the safe margin and the zones that
// random placement avoids. Every value is checked; a missing or wrong one takes its default.
import { clamp, isNum } from './util.js';
import { H, W, credit, stage } from './stage.js';
import { setComboEnabled } from './combo.js';
import { setTipLink } from './tips.js';
import { setLayout } from './placement.js';

/**
 * @param {import('./protocol.js').OverlayRect} r
 * @returns {r is import('./protocol.js').OverlayRect & import('./placement.js').Rect}
 */
function usableRect(r) {
  return !!r && typeof r === 'object' && isNum(r.x) && isNum(r.y) && isNum(r.w) && isNum(r.h) && r.w > 0 && r.h > 0;
}

/** @param {Partial<import('./protocol.js').StageMessage>} msg */
export function applyStage(msg) {
  setComboEnabled(msg.comboEnabled !== false);
  credit.hidden = msg.credit !== true;
  // The app's language, so upper-cased captions follow its rules (Turkish i becomes İ).
  if (typeof msg.language === 'string' && msg.language) document.documentElement.lang = msg.language;
  setTipLink(msg.tipLinkMode, msg.tipLinkQr);

  var m;
  if (msg.safeMargin === null) m = 0;
  else if (isNum(msg.safeMargin)) m = clamp(msg.safeMargin, 0, 0.4);
  else m = 0.05;
  /** @type {import('./placement.js').Rect[]} */
  var avoid = Array.isArray(msg.avoid) ? msg.avoid.filter(usableRect) : [];
  setLayout(m, avoid);
  stage.style.setProperty('--mx', m * W + 'px');
  stage.style.setProperty('--my', m * H + 'px');
}
