// @ts-check
// Written by the records tool (tools/records) from the back end's key tables: the records the overlay page reads,
// exactly as the back end writes them. Not edited by hand: the build writes it again, and
// ui_contract fails while it differs from what the tool writes.

/**
 * @typedef {object} Look
 * @property {string} [preset]
 * @property {string} [bg]
 * @property {string} [fg]
 * @property {string} [accent]
 * @property {string} [font]
 * @property {string} [size]
 * @property {string} [pos]
 * @property {string} [anim]
 * @property {number} [dur]
 * @property {string} [sound]
 * @property {boolean} [showName]
 */

/**
 * @typedef {object} OverlayChromaKey
 * @property {string} color
 * @property {number} similarity
 * @property {number} smoothness
 */

/**
 * @typedef {object} OverlayEffect
 * @property {string} style
 * @property {string} text
 * @property {string} name
 * @property {string} amount
 * @property {number} durationMs
 * @property {Look} [look]
 */

/**
 * @typedef {object} PlayOverlayMessage
 * @property {'play'} type
 * @property {string} playId
 * @property {string} itemId
 * @property {string} itemName
 * @property {OverlaySound | null} sound
 * @property {OverlayVisual | null} visual
 * @property {OverlayText | null} text
 * @property {OverlaySound | null} tts
 * @property {OverlayEffect} [effect]
 * @property {number} [holdMs]
 * @property {string} [mediaKey]
 */

/**
 * @typedef {object} StageOverlayMessage
 * @property {'stage'} type
 * @property {number} safeMargin
 * @property {Array<OverlayRect>} avoid
 * @property {boolean} comboEnabled
 * @property {string} tipLinkMode
 * @property {boolean} tipLinkQr
 * @property {boolean} credit
 * @property {string} language
 */

/**
 * @typedef {object} StopOverlayMessage
 * @property {'stop'} type
 */

/**
 * @typedef {object} StopPlayOverlayMessage
 * @property {'stopPlay'} type
 * @property {string} playId
 */

/**
 * @typedef {object} TestOverlayMessage
 * @property {'test'} type
 */

/**
 * @typedef {object} TipUrlOverlayMessage
 * @property {'tipUrl'} type
 * @property {string} url
 */

/**
 * @typedef {object} OverlayRect
 * @property {number} x
 * @property {number} y
 * @property {number} w
 * @property {number} h
 * @property {string} label
 */

/**
 * @typedef {object} AudioStateOverlayReply
 * @property {'audioState'} type
 * @property {string} state
 */

/**
 * @typedef {object} EndedOverlayReply
 * @property {'ended'} type
 * @property {string} playId
 */

/**
 * @typedef {object} HelloOverlayReply
 * @property {'hello'} type
 */

/**
 * @typedef {object} PlayedOverlayReply
 * @property {'played'} type
 * @property {string} playId
 * @property {string} audio
 * @property {boolean} obs
 */

/**
 * @typedef {object} OverlaySound
 * @property {string} url
 * @property {number} gain
 * @property {number} startMs
 * @property {number | null} endMs
 */

/**
 * @typedef {object} OverlayText
 * @property {string} content
 * @property {string} style
 */

/**
 * @typedef {object} OverlayVisual
 * @property {string} kind
 * @property {string | null} url
 * @property {string | null} preset
 * @property {string | null} param
 * @property {string} animation
 * @property {string} position
 * @property {number} scale
 * @property {number | null} x
 * @property {number | null} y
 * @property {number} durationMs
 * @property {boolean} loopVideo
 * @property {OverlayChromaKey | null} chromaKey
 */

/** @typedef {PlayOverlayMessage | StageOverlayMessage | StopOverlayMessage | StopPlayOverlayMessage | TestOverlayMessage | TipUrlOverlayMessage} OverlayMessage */

/** @typedef {AudioStateOverlayReply | EndedOverlayReply | HelloOverlayReply | PlayedOverlayReply} OverlayReply */

/** @typedef {'pop' | 'slideUp' | 'slideDown' | 'fade' | 'zoomSpin' | 'bounce' | 'shake' | 'none'} Animation */
/** @type {Array<Animation>} */
export const Animations = ['pop', 'slideUp', 'slideDown', 'fade', 'zoomSpin', 'bounce', 'shake', 'none'];

/** @typedef {'slide' | 'pop' | 'fade' | 'type'} LookAnimation */
/** @type {Array<LookAnimation>} */
export const LookAnimations = ['slide', 'pop', 'fade', 'type'];

/** @typedef {'center' | 'top' | 'bottom' | 'left' | 'right' | 'topLeft' | 'topRight' | 'bottomLeft' | 'bottomRight' | 'random' | 'custom' | 'fullscreen'} Position */
/** @type {Array<Position>} */
export const Positions = [
  'center',
  'top',
  'bottom',
  'left',
  'right',
  'topLeft',
  'topRight',
  'bottomLeft',
  'bottomRight',
  'random',
  'custom',
  'fullscreen',
];

/** @typedef {'confetti' | 'emojiRain' | 'flash' | 'screenShake' | 'bigText' | 'hearts' | 'fireworks'} Preset */
/** @type {Array<Preset>} */
export const Presets = ['confetti', 'emojiRain', 'flash', 'screenShake', 'bigText', 'hearts', 'fireworks'];

/** @typedef {'banner' | 'shout' | 'neon' | 'rainbow' | 'typewriter'} TextEffectStyle */
/** @type {Array<TextEffectStyle>} */
export const TextEffectStyles = ['banner', 'shout', 'neon', 'rainbow', 'typewriter'];
