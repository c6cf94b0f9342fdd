// Sounds through Web Audio: one context for the page, decoded sounds cached by address (the
// newest 40), and the audio state the app is told about.
import { isNum, warn, withoutPlayKey } from './util.js';
import { send, sendPlayed } from './link.js';
import { later } from './record.js';

var MAX_CACHED_SOUNDS = 40;
/** @type {Map<string, Promise<AudioBuffer>>} */
var soundCache = new Map();

/** @type {AudioContext | null} */
export var audioCtx = null;
(function () {
  var AC =
    window.AudioContext ||
    /** @type {Window & { webkitAudioContext?: typeof AudioContext }} */ (window).webkitAudioContext;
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
    if (p && p.catch)
      p.catch(function (e) {
        warn('audio resume failed', e);
      });
  } catch (e) {
    warn('audio resume failed', e);
  }
}

if (audioCtx) audioCtx.onstatechange = sendAudioState;
window.addEventListener('pointerdown', resumeAudio, true);

/** @param {unknown} g */
export function readGain(g) {
  return isNum(g) ? Math.max(0, g) : 1;
}

/** @param {unknown} v */
export function readStartMs(v) {
  return isNum(v) ? v : 0;
}

/** @param {unknown} v */
export function readEndMs(v) {
  return isNum(v) ? v : null;
}

/**
 * @param {AudioContext} ctx
 * @param {ArrayBuffer} bytes
 * @returns {Promise<AudioBuffer>}
 */
function decode(ctx, bytes) {
  return new Promise(function (resolve, reject) {
    // Older engines answer only through the callbacks, newer ones through the promise too.
    var p = ctx.decodeAudioData(bytes, resolve, reject);
    if (p && p.then) p.then(resolve, reject);
  });
}

/**
 * @param {AudioContext} ctx
 * @param {string} url
 */
function loadSound(ctx, url) {
  // Each play's key makes its address new: the sound is the same file for every play.
  var key = withoutPlayKey(url);
  var hit = soundCache.get(key);
  if (hit) {
    soundCache.delete(key);
    soundCache.set(key, hit);
    return hit;
  }
  var pending = fetch(url)
    .then(function (res) {
      if (!res.ok) throw new Error('HTTP ' + res.status);
      return res.arrayBuffer();
    })
    .then(function (bytes) {
      return decode(ctx, bytes);
    });
  soundCache.set(key, pending);
  pending.catch(function () {
    if (soundCache.get(key) === pending) soundCache.delete(key);
  });
  for (var oldest of soundCache.keys()) {
    if (soundCache.size <= MAX_CACHED_SOUNDS) break;
    soundCache.delete(oldest);
  }
  return pending;
}

/**
 * @param {import('./record.js').Play} play
 * @param {import('./protocol.js').OverlaySound} snd
 * @param {() => void} done
 */
export function playSound(play, snd, done) {
  const ctx = audioCtx;
  if (!ctx) {
    sendPlayed(play, 'blocked');
    done();
    return;
  }
  resumeAudio();
  loadSound(ctx, snd.url).then(
    function (buffer) {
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
      var source = ctx.createBufferSource();
      source.buffer = buffer;
      var gain = ctx.createGain();
      gain.gain.value = readGain(snd.gain);
      source.connect(gain);
      gain.connect(ctx.destination);
      var pair = { source: source, gain: gain };
      play.sources.push(pair);
      source.onended = function () {
        gain.disconnect();
        var i = play.sources.indexOf(pair);
        if (i >= 0) play.sources.splice(i, 1);
        done();
      };
      source.start(0, offset, length);
      sendPlayed(play, ctx.state === 'running' && gain.gain.value > 0 ? 'ok' : 'blocked');
      later(play, length * 1000 + 1500, done);
    },
    function (err) {
      warn('sound failed', snd.url, err);
      sendPlayed(play, 'blocked');
      done();
    },
  );
}
