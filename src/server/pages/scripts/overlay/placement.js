// Random placement: a spot inside the safe margin that covers the zones to avoid as little as
// possible, shrinking the slot down to 120 px when nothing fits.
import { clamp } from './util.js';
import { H, W } from './stage.js';

var RANDOM_TRIES = 20;
var GRID_STEPS = 12;
/** @typedef {{ x: number, y: number, w: number, h: number }} Rect a zone to avoid, as fractions of the stage */
/** @typedef {{ left: number, top: number, right: number, bottom: number }} Zone */
/** @typedef {{ x: number, y: number, scale: number, overlap: number }} Spot */

/** @type {{ safeMargin: number, avoid: Rect[] }} */
var layout = { safeMargin: 0.05, avoid: [] };

/**
 * @param {number} x
 * @param {number} y
 * @param {number} hw
 * @param {number} hh
 * @param {Zone[]} zones
 */
function overlap(x, y, hw, hh, zones) {
  var sum = 0;
  for (var i = 0; i < zones.length; i++) {
    var z = zones[i];
    var ox = Math.min(x + hw, z.right) - Math.max(x - hw, z.left);
    var oy = Math.min(y + hh, z.bottom) - Math.max(y - hh, z.top);
    if (ox > 0 && oy > 0) sum += ox * oy;
  }
  return sum;
}

/**
 * @param {number} w
 * @param {number} h
 * @param {number} sw the stage's width
 * @param {number} sh
 * @param {number} m the safe margin, a fraction of the stage
 * @param {Rect[]} avoid
 * @returns {Spot}
 */
export function placeRandom(w, h, sw, sh, m, avoid) {
  var zones = avoid.map(function (r) {
    return { left: r.x * sw, top: r.y * sh, right: (r.x + r.w) * sw, bottom: (r.y + r.h) * sh };
  });
  var minScale = Math.min(1, 120 / Math.max(1, Math.min(w, h)));
  var scale = 1;
  for (;;) {
    var hw = (w * scale) / 2;
    var hh = (h * scale) / 2;
    var x0 = Math.min(sw / 2, sw * m + hw);
    var x1 = Math.max(sw / 2, sw * (1 - m) - hw);
    var y0 = Math.min(sh / 2, sh * m + hh);
    var y1 = Math.max(sh / 2, sh * (1 - m) - hh);
    var fits = 2 * hw <= sw * (1 - 2 * m) && 2 * hh <= sh * (1 - 2 * m);
    // Any first try beats this one.
    /** @type {Spot} */
    var best = { x: x0, y: y0, scale: scale, overlap: Infinity };
    /**
     * @param {number} x
     * @param {number} y
     */
    var tryAt = function (x, y) {
      var o = overlap(x, y, hw, hh, zones);
      if (o < best.overlap) best = { x: x, y: y, scale: scale, overlap: o };
      return o === 0 && fits;
    };
    for (var i = 0; i < RANDOM_TRIES; i++) {
      if (tryAt(x0 + Math.random() * (x1 - x0), y0 + Math.random() * (y1 - y0))) return best;
    }
    var xs = [x0, x1];
    var ys = [y0, y1];
    for (var s = 0; s <= GRID_STEPS; s++) {
      xs.push(x0 + ((x1 - x0) * s) / GRID_STEPS);
      ys.push(y0 + ((y1 - y0) * s) / GRID_STEPS);
    }
    zones.forEach(function (z) {
      xs.push(clamp(z.left - hw, x0, x1), clamp(z.right + hw, x0, x1));
      ys.push(clamp(z.top - hh, y0, y1), clamp(z.bottom + hh, y0, y1));
    });
    for (var a = 0; a < xs.length; a++) {
      for (var b = 0; b < ys.length; b++) {
        if (tryAt(xs[a], ys[b])) return best;
      }
    }
    if (scale === minScale) return best;
    scale = Math.max(minScale, scale * 0.85);
  }
}

/**
 * @param {number} safeMargin
 * @param {Rect[]} avoid
 */
export function setLayout(safeMargin, avoid) {
  layout = { safeMargin: safeMargin, avoid: avoid };
}

// A random spot on the stage for a slot of this size, inside the safe margin and clear of the
// zones to avoid where it can be.
/**
 * @param {number} w
 * @param {number} h
 */
export function placeOnStage(w, h) {
  return placeRandom(w, h, W, H, layout.safeMargin, layout.avoid);
}
