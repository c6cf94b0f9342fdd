// Captions: a card's text in its own slot, or beside its picture.
import { div, now } from './util.js';
import { DEFAULT_VISUAL_MS, closeAfter, closeSlot, openSlot, reveal } from './slots.js';

/** @typedef {import('./record.js').Caption} Caption */

var MIN_CAPTION_MS = 1500;

/** @param {Caption} text */
export function captionElement(text) {
  var el = div('text text-' + text.style);
  el.textContent = text.content;
  return el;
}

/**
 * @param {import('./record.js').Play} play
 * @param {import('./record.js').SlotOptions} opts
 * @param {Caption} text
 * @param {() => void} done
 */
export function captionSlot(play, opts, text, done) {
  var entry = openSlot(play, opts, done);
  entry.frame.classList.add('solo');
  entry.frame.appendChild(captionElement(text));
  reveal(entry);
  return entry;
}

/**
 * @param {import('./record.js').DrawContext} ctx
 * @param {Caption} text its caption
 * @param {() => void} done
 */
export function drawCaptionAlone(ctx, text, done) {
  var play = ctx.play;
  var entry = captionSlot(play, { position: 'bottom', animation: 'pop', scale: 0.4 }, text, done);
  var sinceStart = function () {
    return now() - play.started;
  };
  if (!ctx.hasSound && !ctx.hasSpeech) {
    closeAfter(entry, play.holdMs ? MIN_CAPTION_MS : DEFAULT_VISUAL_MS);
  } else if (ctx.hasSound) {
    play.onSoundEnd = function () {
      var left = MIN_CAPTION_MS - sinceStart();
      if (left > 0) closeAfter(entry, left);
      else closeSlot(entry);
    };
  } else {
    closeAfter(entry, MIN_CAPTION_MS - sinceStart());
  }
}
