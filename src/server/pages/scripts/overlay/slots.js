// Slots: the box a play's picture, caption or effect shows in, with its position, entry and exit
// animation; a held play keeps its slots until it lets them go. What an element holds (a
// soundtrack, a keyed canvas) is released when the element goes.
import { clamp, div, isNum, oneOf, once, warn } from './util.js';
import { H, W, layers } from './stage.js';
import { later } from './record.js';
import { comboBadge } from './combo.js';
import { showTip, tipLinesShown } from './tips.js';
import { placeOnStage } from './placement.js';
import { Animations, Positions } from './wire-records.js';

/** @typedef {import('./record.js').Play} Play */
/** @typedef {import('./record.js').Slot} Slot */

var OUT_MS = 260;
export var DEFAULT_VISUAL_MS = 4000;
// The words are the app's own lists (wire-records.js); the page draws every one of them.
export var POSITIONS = Positions;
var ANIMATIONS = Animations;
/** @type {Map<Element, (() => void)[]>} */
var releases = new Map();

// A word of the list, or the list's first word (the app's lists open with the word it falls back
// to); a word the page does not know is told (an app newer than the page, or a list changed on
// one side only), not played silently as the fallback.
/**
 * @template {string} T
 * @param {readonly T[]} list
 * @param {string} what
 * @param {unknown} v
 * @returns {T}
 */
function known(list, what, v) {
  var fallback = list[0];
  var word = oneOf(list, v, fallback);
  if (v !== undefined && v !== null && word !== v)
    warn('unknown ' + what + ' ' + JSON.stringify(v) + ', shown as ' + fallback);
  return word;
}

/** @param {unknown} v */
function readFraction(v) {
  return isNum(v) ? clamp(v, 0, 1) : 0.5;
}

/** @param {unknown} v */
function readScale(v) {
  return isNum(v) && v !== 0 ? clamp(v, 0.05, 1) : 0.4;
}

/** @param {unknown} v */
export function readDuration(v) {
  return isNum(v) && v !== 0 ? v : DEFAULT_VISUAL_MS;
}

/**
 * @param {Play} play
 * @param {import('./record.js').SlotOptions} opts
 * @param {() => void} done called once the slot is gone
 * @returns {Slot}
 */
export function openSlot(play, opts, done) {
  var pos = known(POSITIONS, 'position', opts.position);
  var anim = known(ANIMATIONS, 'animation', opts.animation);
  var slot = div('slot pending pos-' + pos);
  slot.style.setProperty('--h', Math.round(readScale(opts.scale) * H) + 'px');
  if (pos === 'custom') {
    slot.style.left = readFraction(opts.x) * W + 'px';
    slot.style.top = readFraction(opts.y) * H + 'px';
  }
  var box = div('anim');
  if (play.combo > 1) box.appendChild(comboBadge(play.combo));
  var tip = div('tip-line');
  showTip(tip, tipLinesShown());
  box.appendChild(tip);
  var frame = div('frame');
  box.appendChild(frame);
  slot.appendChild(box);
  layers.appendChild(slot);
  play.nodes.push(slot);
  return {
    play: play,
    slot: slot,
    box: box,
    frame: frame,
    pos: pos,
    anim: anim,
    done: done,
    closed: false,
    removed: false,
    revealed: false,
  };
}

/** @param {Slot} entry */
export function reveal(entry) {
  if (entry.closed || !entry.slot.classList.contains('pending')) return;
  entry.slot.classList.remove('pending');
  entry.revealed = true;
  if (entry.pos === 'random') {
    var spot = placeOnStage(entry.slot.offsetWidth, entry.slot.offsetHeight);
    entry.slot.style.left = spot.x + 'px';
    entry.slot.style.top = spot.y + 'px';
    entry.slot.style.transform = 'translate(-50%, -50%) scale(' + spot.scale + ')';
  }
  if (entry.anim !== 'none') entry.box.classList.add('in-' + entry.anim);
}

/** @param {Slot} entry */
export function closeSlot(entry) {
  if (entry.closed) return;
  var play = entry.play;
  if (play.held) {
    if (play.held.indexOf(entry) < 0) play.held.push(entry);
    return;
  }
  entry.closed = true;
  var remove = once(function () {
    removeEntry(entry);
  });
  if (entry.anim === 'none' || !entry.revealed) {
    remove();
    return;
  }
  entry.box.classList.remove('in-' + entry.anim);
  entry.box.classList.add('out-' + entry.anim);
  entry.box.addEventListener('animationend', function (/** @type {AnimationEvent} */ ev) {
    if (ev.target === entry.box) remove();
  });
  later(play, OUT_MS + 200, remove);
}

/**
 * @param {Slot} entry
 * @param {number} ms
 */
export function closeAfter(entry, ms) {
  later(entry.play, entry.anim === 'none' ? ms : Math.max(0, ms - OUT_MS), function () {
    closeSlot(entry);
  });
}

/** @param {Slot} entry */
function removeEntry(entry) {
  if (entry.removed) return;
  entry.removed = true;
  removeElement(entry.play, entry.slot);
  entry.done();
}

/**
 * @param {Element} el
 * @param {() => void} fn run when the element goes
 */
export function addRelease(el, fn) {
  var list = releases.get(el);
  if (!list) releases.set(el, (list = []));
  list.push(fn);
}

/**
 * @param {Play} play
 * @param {HTMLElement} el
 */
export function removeElement(play, el) {
  var list = releases.get(el);
  releases.delete(el);
  if (list) {
    list.forEach(function (fn) {
      try {
        fn();
      } catch (e) {
        warn('release failed', e);
      }
    });
  }
  el.querySelectorAll('video').forEach(function (v) {
    v.pause();
    v.removeAttribute('src');
    v.load();
  });
  el.remove();
  var i = play.nodes.indexOf(el);
  if (i >= 0) play.nodes.splice(i, 1);
}
