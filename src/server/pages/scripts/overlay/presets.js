// The preset visuals: big text, a flash, the screen shake and the particle presets, each with
// the card's caption in a slot of its own when it has one.
import { div, oneOf, once, warn } from './util.js';
import { shaker } from './stage.js';
import { later } from './record.js';
import { POSITIONS, closeAfter, openSlot, readDuration, removeElement, reveal } from './slots.js';
import { captionSlot } from './captions.js';
import { shake } from './shake.js';
import { startEmitter } from './particles.js';

var PARTICLE_PRESETS = /** @type {const} */ (['confetti', 'emojiRain', 'hearts', 'fireworks']);

/**
 * @param {import('./record.js').DrawContext} ctx
 * @param {import('./protocol.js').OverlayVisual} v its visual
 * @param {() => void} done
 */
export function drawPreset(ctx, v, done) {
  var play = ctx.play;
  var dur = readDuration(v.durationMs);
  if (v.preset === 'bigText') {
    var raw = ctx.text ? ctx.text.content : typeof ctx.itemName === 'string' ? ctx.itemName : '';
    var t = raw.trim();
    if (!t) {
      done();
      return;
    }
    var entry = openSlot(play, v, done);
    entry.frame.classList.add('solo');
    var big = div('bigtext');
    big.textContent = t;
    entry.frame.appendChild(big);
    reveal(entry);
    closeAfter(entry, dur);
    return;
  }
  var particles = oneOf(PARTICLE_PRESETS, v.preset, null);
  var known = v.preset === 'flash' || v.preset === 'screenShake' || particles !== null;
  if (!known) warn('unknown preset', v.preset);
  var pending = 0;
  function piece() {
    pending++;
    return once(function () {
      if (--pending === 0) done();
    });
  }
  var presetDone = known ? piece() : null;
  var captionDone = ctx.text ? piece() : null;
  if (pending === 0) {
    done();
    return;
  }
  if (captionDone && ctx.text) {
    var pos = oneOf(POSITIONS, v.position, 'center');
    var opts = {
      position: pos === 'fullscreen' ? 'bottom' : pos,
      animation: v.animation,
      scale: v.scale,
      x: v.x,
      y: v.y,
    };
    closeAfter(captionSlot(play, opts, ctx.text, captionDone), dur);
  }
  if (!presetDone) return;
  if (v.preset === 'flash') flash(play, v.param, dur, presetDone);
  else if (v.preset === 'screenShake') shake(play, dur, presetDone);
  else if (particles) {
    startEmitter(play, particles, v.param, dur);
    later(play, dur, presetDone);
  }
}

/**
 * @param {import('./record.js').Play} play
 * @param {unknown} param the colour
 * @param {number} dur
 * @param {() => void} done
 */
function flash(play, param, dur, done) {
  var color = typeof param === 'string' && param.trim() !== '' && CSS.supports('color', param) ? param : 'white';
  var ms = Math.min(dur, 700);
  var el = div('flash');
  el.style.background = color;
  el.style.setProperty('--d', ms + 'ms');
  shaker.appendChild(el);
  play.nodes.push(el);
  var end = once(function () {
    removeElement(play, el);
    done();
  });
  el.addEventListener('animationend', end);
  later(play, ms + 100, end);
}
