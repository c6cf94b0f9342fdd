// Text effects (tip alerts, text cards) drawn by the shared text-effect module in a slot.
import { addRelease, closeAfter, openSlot, reveal } from './slots.js';

var Fx = globalThis.QuibbetFx;

/**
 * @param {import('./record.js').Play} play
 * @param {import('./record.js').Effect} effect
 * @param {() => void} done
 */
export function drawEffect(play, effect, done) {
  var entry = openSlot(play, { position: 'center', animation: 'none', scale: 1 }, done);
  entry.slot.classList.add('qbfx-slot');
  var built = Fx.buildEffect({
    style: effect.style,
    text: effect.text,
    name: effect.name,
    amount: effect.amount,
    look: effect.look,
  });
  entry.frame.appendChild(built.el);
  var card = built.el.querySelector('.qbfx-card');
  if (card) {
    for (var el of entry.box.querySelectorAll(':scope > .combo-badge, :scope > .tip-line')) card.appendChild(el);
  }
  addRelease(entry.slot, built.stop);
  reveal(entry);
  built.play();
  var ms =
    effect.look && effect.look.dur !== undefined
      ? Fx.normalizeLook(effect.style, effect.look).dur * 1000
      : effect.durationMs;
  closeAfter(entry, ms);
}
