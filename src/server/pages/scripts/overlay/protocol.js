// The messages on the overlay socket as the app writes them (src/overlay/protocol.hpp) and the
// replies this page sends back. Types only: the page still checks every value it reads and takes
// the default for one that is missing or wrong. A number the app could not write finite is null.

/**
 * @typedef {object} OverlaySound
 * @property {string} url
 * @property {number | null} gain linear; null when the app's value was not finite
 * @property {number} startMs
 * @property {number | null} endMs null: to the end of the file
 */

/**
 * @typedef {object} ChromaKey
 * @property {string} color "auto", empty, or six hex digits with or without "#"
 * @property {number | null} similarity
 * @property {number | null} smoothness
 */

/**
 * @typedef {object} OverlayVisual
 * @property {string} kind "image", "video" or "preset"
 * @property {string | null} url
 * @property {string | null} preset
 * @property {string | null} param the emoji of emojiRain, the colour of flash
 * @property {string} animation
 * @property {string} position
 * @property {number | null} scale a fraction of the stage height
 * @property {number | null} x with position "custom": a fraction of the stage width
 * @property {number | null} y
 * @property {number} durationMs
 * @property {boolean} loopVideo
 * @property {ChromaKey | null} chromaKey
 */

/**
 * @typedef {object} OverlayText
 * @property {string} content
 * @property {string} style "caption", "impact" or "bubble"
 */

/**
 * A text effect's look: each key left out when not set; the text-effect module checks them.
 * @typedef {object} Look
 * @property {string} [preset]
 * @property {string} [bg]
 * @property {string} [fg]
 * @property {string} [accent]
 * @property {string} [font]
 * @property {string} [size]
 * @property {string} [pos]
 * @property {string} [anim]
 * @property {number} [dur] whole seconds
 * @property {string} [sound]
 * @property {boolean} [showName]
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
 * @typedef {object} PlayMessage
 * @property {'play'} type
 * @property {string} playId
 * @property {string} itemId
 * @property {string} itemName
 * @property {OverlaySound | null} sound
 * @property {OverlayVisual | null} visual
 * @property {OverlayText | null} text
 * @property {OverlaySound | null} tts
 * @property {OverlayEffect} [effect]
 * @property {number} [holdMs] the sound plays on a local device for this long instead
 */

/**
 * A zone to keep clear, in fractions of the stage's width and height.
 * @typedef {object} OverlayRect
 * @property {number | null} x
 * @property {number | null} y
 * @property {number | null} w
 * @property {number | null} h
 * @property {string} label
 */

/**
 * @typedef {object} StageMessage
 * @property {'stage'} type
 * @property {number | null} safeMargin
 * @property {OverlayRect[]} avoid
 * @property {boolean} comboEnabled
 * @property {string} tipLinkMode "off", "afterAlerts" or "always"
 * @property {boolean} tipLinkQr
 * @property {boolean} credit
 * @property {string} language
 */

/**
 * @typedef {PlayMessage
 *   | { type: 'stop' }
 *   | { type: 'stopPlay', playId: string }
 *   | { type: 'test' }
 *   | StageMessage
 *   | { type: 'tipUrl', url: string }} OverlayMessage
 */

/** @typedef {'ok' | 'blocked' | 'none'} PlayedAudio */

/**
 * @typedef {{ type: 'hello' }
 *   | { type: 'ended', playId: string }
 *   | { type: 'played', playId: string, audio: PlayedAudio, obs: boolean }
 *   | { type: 'audioState', state: string }} OverlayReply
 */

export {};
