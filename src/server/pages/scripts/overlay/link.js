// The page's side of the socket to the app, as the plays and the audio reach it: the socket
// module holds the connection, the rest only sends through it.

/** @type {WebSocket | null} */
var socket = null;

export function currentSocket() {
  return socket;
}

/** @param {WebSocket | null} ws */
export function setSocket(ws) {
  socket = ws;
}

/** @param {import('./protocol.js').OverlayReply} obj */
export function send(obj) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(obj));
}

/**
 * @param {import('./record.js').Play} play
 * @param {import('./protocol.js').PlayedAudio} audio
 */
export function sendPlayed(play, audio) {
  if (play.acknowledged) return;
  play.acknowledged = true;
  // OBS Studio's browser source gives its pages this object.
  var obs = /** @type {Window & { obsstudio?: unknown }} */ (window).obsstudio;
  send({ type: 'played', playId: play.id, audio: audio, obs: !!obs });
}
