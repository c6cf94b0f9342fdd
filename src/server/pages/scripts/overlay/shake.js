// The screen shake: the stage shakes while any play asks for it.
import { shaker } from './stage.js';
import { later } from './record.js';

var shakeCount = 0;

/**
 * @param {import('./record.js').Play} play
 * @param {number} dur
 * @param {() => void} done
 */
export function shake(play, dur, done) {
  if (!play.shaking) {
    play.shaking = true;
    shakeCount++;
    shaker.classList.add('shaking');
  }
  later(play, dur, function () {
    stopShake(play);
    done();
  });
}

/** @param {import('./record.js').Play} play */
export function stopShake(play) {
  if (!play.shaking) return;
  play.shaking = false;
  shakeCount = Math.max(0, shakeCount - 1);
  if (shakeCount === 0) shaker.classList.remove('shaking');
}

// A stop of everything: no play shakes any more.
export function resetShake() {
  shakeCount = 0;
  shaker.classList.remove('shaking');
}
