// The plays on the stage by id, the records the overlay's modules pass around, and the timers
// each play owns (cleared when it finishes).

/** @typedef {import('./protocol.js').OverlaySound} OverlaySound */
/** @typedef {import('./protocol.js').OverlayVisual} OverlayVisual */

/**
 * One play on the stage.
 * @typedef {object} Play
 * @property {string} id
 * @property {number} parts the parts still running; the play ends when none is left
 * @property {boolean} ended
 * @property {boolean} acknowledged "played" was sent
 * @property {number[]} timers
 * @property {{ source: AudioBufferSourceNode, gain: GainNode }[]} sources
 * @property {HTMLElement[]} nodes the elements it put on the stage
 * @property {boolean} shaking
 * @property {(() => void) | null} onSoundEnd
 * @property {number} started
 * @property {Slot[] | null} held slots kept open until its speech or hold ends
 * @property {number} holdMs
 * @property {number} combo
 * @property {{ sound: OverlaySound, done: () => void } | null} videoSound the sound a video carries
 */

/**
 * A box on the stage that shows a play's picture, caption or effect.
 * @typedef {object} Slot
 * @property {Play} play
 * @property {HTMLElement} slot
 * @property {HTMLElement} box
 * @property {HTMLElement} frame
 * @property {string} pos
 * @property {string} anim
 * @property {() => void} done
 * @property {boolean} closed
 * @property {boolean} removed
 * @property {boolean} revealed
 */

/**
 * Where and how a slot shows; values as a visual carries them, checked when read.
 * @typedef {object} SlotOptions
 * @property {unknown} [position]
 * @property {unknown} [animation]
 * @property {unknown} [scale]
 * @property {unknown} [x]
 * @property {unknown} [y]
 */

/**
 * @typedef {object} Caption
 * @property {string} content
 * @property {'caption' | 'impact' | 'bubble'} style
 */

/**
 * An effect as the page read it from the play message.
 * @typedef {object} Effect
 * @property {string} style
 * @property {string} text
 * @property {string} name
 * @property {string} amount
 * @property {number} durationMs
 * @property {import('./protocol.js').Look | undefined} look
 */

/**
 * What the drawing of a play's picture needs.
 * @typedef {object} DrawContext
 * @property {Play} play
 * @property {OverlayVisual | null} visual
 * @property {Caption | null} text
 * @property {unknown} itemName
 * @property {boolean} hasSound
 * @property {boolean} hasSpeech
 */

/** @type {Map<string, Play>} */
export var plays = new Map();

/**
 * @param {Play} play
 * @param {number} ms
 * @param {() => void} fn
 */
export function later(play, ms, fn) {
  var id = setTimeout(
    function () {
      var i = play.timers.indexOf(id);
      if (i >= 0) play.timers.splice(i, 1);
      fn();
    },
    Math.max(0, ms),
  );
  play.timers.push(id);
  return id;
}
