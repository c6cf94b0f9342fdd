// Sounds through Web Audio: one context for the page, decoded sounds cached by address (the
// newest 40), and the audio state the app is told about.
import { isNum, warn } from './util.js';
import { send, sendPlayed } from './link.js';
import { later } from './record.js';

var MAX_CACHED_SOUNDS = 40;
var soundCache = new Map();

export var audioCtx = null;
(function () {
  var AC = window.AudioContext || window.webkitAudioContext;
  try {
    if (!AC) throw new Error('no AudioContext');
    audioCtx = new AC();
  } catch (e) {
    warn('no Web Audio', e);
    audioCtx = null;
  }
})();

export function audioState() {
  return audioCtx ? String(audioCtx.state) : 'unavailable';
}

export function sendAudioState() {
  send({ type: 'audioState', state: audioState() });
}

export function resumeAudio() {
  if (!audioCtx || audioCtx.state === 'running' || audioCtx.state === 'closed') return;
  try {
    var p = audioCtx.resume();
    if (p && p.catch) p.catch(function (e) { warn('audio resume failed', e); });
  } catch (e) {
    warn('audio resume failed', e);
  }
}

if (audioCtx) audioCtx.onstatechange = sendAudioState;
window.addEventListener('pointerdown', resumeAudio, true);

export function readGain(g) {
  return isNum(g) ? Math.max(0, g) : 1;
}

export function readStartMs(v) {
  return isNum(v) ? v : 0;
}

export function readEndMs(v) {
  return isNum(v) ? v : null;
}

function decode(bytes) {
  return new Promise(function (resolve, reject) {
    var p = audioCtx.decodeAudioData(bytes, resolve, reject);
    if (p && p.then) p.then(resolve, reject);
  });
}

function loadSound(url) {
  var hit = soundCache.get(url);
  if (hit) {
    soundCache.delete(url);
    soundCache.set(url, hit);
    return hit;
  }
  var pending = fetch(url)
    .then(function (res) {
      if (!res.ok) throw new Error('HTTP ' + res.status);
      return res.arrayBuffer();
    })
    .then(decode);
  soundCache.set(url, pending);
  pending.catch(function () {
    if (soundCache.get(url) === pending) soundCache.delete(url);
  });
  while (soundCache.size > MAX_CACHED_SOUNDS) soundCache.delete(soundCache.keys().next().value);
  return pending;
}

export function playSound(play, snd, done) {
  if (!audioCtx) {
    sendPlayed(play, 'blocked');
    done();
    return;
  }
  resumeAudio();
  loadSound(snd.url).then(function (buffer) {
    if (play.ended) return;
    var offset = Math.max(0, readStartMs(snd.startMs) / 1000);
    var endMs = readEndMs(snd.endMs);
    var end = endMs === null ? buffer.duration : Math.min(buffer.duration, endMs / 1000);
    var length = end - offset;
    if (!(length > 0)) {
      sendPlayed(play, 'blocked');
      done();
      return;
    }
    var source = audioCtx.createBufferSource();
    source.buffer = buffer;
    var gain = audioCtx.createGain();
    gain.gain.value = readGain(snd.gain);
    source.connect(gain);
    gain.connect(audioCtx.destination);
    var pair = { source: source, gain: gain };
    play.sources.push(pair);
    source.onended = function () {
      gain.disconnect();
      var i = play.sources.indexOf(pair);
      if (i >= 0) play.sources.splice(i, 1);
      done();
    };
    source.start(0, offset, length);
    sendPlayed(play, audioCtx.state === 'running' && gain.gain.value > 0 ? 'ok' : 'blocked');
    later(play, length * 1000 + 1500, done);
  }, function (err) {
    warn('sound failed', snd.url, err);
    sendPlayed(play, 'blocked');
    done();
  });
}
