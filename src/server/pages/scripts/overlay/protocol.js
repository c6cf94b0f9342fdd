// The messages on the overlay socket as the app writes them and the replies this page sends back,
// under the names the page's scripts use; the shapes are the records tool's (wire-records.js,
// written from the app's key tables). Types only: the page still checks every value it reads and
// takes the default for one that is missing or wrong. A number the app could not write finite is
// null.

/** @typedef {import('./wire-records.js').OverlaySound} OverlaySound */
/** @typedef {import('./wire-records.js').OverlayChromaKey} ChromaKey */
/** @typedef {import('./wire-records.js').OverlayVisual} OverlayVisual */
/** @typedef {import('./wire-records.js').OverlayText} OverlayText */
/** @typedef {import('./wire-records.js').Look} Look a text effect's look, each key left out when not set */
/** @typedef {import('./wire-records.js').OverlayEffect} OverlayEffect */
/** @typedef {import('./wire-records.js').PlayOverlayMessage} PlayMessage */
/** @typedef {import('./wire-records.js').OverlayRect} OverlayRect a zone to keep clear, in fractions of the stage */
/** @typedef {import('./wire-records.js').StageOverlayMessage} StageMessage */
/** @typedef {import('./wire-records.js').OverlayMessage} OverlayMessage */
/** @typedef {import('./wire-records.js').OverlayReply} OverlayReply */
/** @typedef {import('./wire-records.js').PlayedOverlayReply['audio']} PlayedAudio */

export {};
