// The page's side of the socket to the app, as the plays and the audio reach it: the socket
// module holds the connection, the rest only sends through it.

var socket = null;

export function currentSocket() {
  return socket;
}

export function setSocket(ws) {
  socket = ws;
}

export function send(obj) {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(obj));
}

export function sendPlayed(play, audio) {
  if (play.acknowledged) return;
  play.acknowledged = true;
  send({ type: 'played', playId: play.id, audio: audio, obs: !!window.obsstudio });
}
