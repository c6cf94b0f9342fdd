// The socket to the app on /ws: hello and the audio state on every open, each text frame read as
// JSON and handed on, and a reconnect after 0.5 s doubling up to 5 s.
import { warn } from './util.js';
import { token } from './stage.js';
import { currentSocket, send, setSocket } from './link.js';
import { setConn } from './badge.js';
import { sendAudioState } from './audio.js';

var retries = 0;

function socketUrl() {
  var u = new URL('/ws', location.href);
  u.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  if (token !== null) u.searchParams.set('token', token);
  return u.href;
}

/** @param {(msg: unknown) => void} onMessage given each frame's JSON as it came */
export function connect(onMessage) {
  setConn('connecting');
  /** @type {WebSocket} */
  var ws;
  try {
    ws = new WebSocket(socketUrl());
  } catch (e) {
    warn('websocket failed', e);
    setConn('closed');
    scheduleReconnect(onMessage);
    return;
  }
  setSocket(ws);
  ws.onopen = function () {
    if (currentSocket() !== ws) return;
    retries = 0;
    setConn('open');
    send({ type: 'hello' });
    sendAudioState();
  };
  ws.onmessage = function (ev) {
    /** @type {unknown} */
    var msg;
    try {
      if (typeof ev.data !== 'string') throw new Error('not a text frame');
      msg = JSON.parse(ev.data);
    } catch (e) {
      warn('bad message', e);
      return;
    }
    onMessage(msg);
  };
  ws.onerror = function () {
    try {
      ws.close();
    } catch (e) {
      /* already closing */
    }
  };
  ws.onclose = function () {
    if (currentSocket() !== ws) return;
    setSocket(null);
    setConn('closed');
    scheduleReconnect(onMessage);
  };
}

/** @param {(msg: unknown) => void} onMessage */
function scheduleReconnect(onMessage) {
  var delay = Math.min(5000, 500 * Math.pow(2, retries));
  retries = Math.min(retries + 1, 10);
  setTimeout(function () {
    connect(onMessage);
  }, delay);
}
