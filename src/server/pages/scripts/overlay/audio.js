// Sounds through Web Audio: one context for the page, decoded sounds cached by address (the
// newest 40), and the audio state the app is told about.
import { isNum, warn } from './util.js';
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

// A running context renders silence all afternoon beside the encoder: once nothing has sounded
// for this long it is suspended, and resumed before the next sound starts.
var IDLE_SUSPEND_MS = 4000;
// Sounds loading or playing (buffers and video soundtracks): while any is, the context runs.
var holds = 0;
/** @type {ReturnType<typeof setTimeout> | null} */
var idleTimer = null;
// Suspended by this page, not by the browser: it can play at once, so the app is told "running".
var idleSuspended = false;

export function audioState() {
  if (!audioCtx) return 'unavailable';
  return idleSuspended ? 'running' : String(audioCtx.state);
}

function suspendWhenIdle() {
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = null;
  if (!audioCtx || holds > 0 || idleSuspended || audioCtx.state !== 'running') return;
  idleTimer = setTimeout(function () {
    idleTimer = null;
    const ctx = audioCtx;
    if (!ctx || holds > 0 || ctx.state !== 'running') return;
    idleSuspended = true;
    ctx.suspend().catch(function (e) {
      idleSuspended = false;
      warn('audio suspend failed', e);
    });
  }, IDLE_SUSPEND_MS);
}

// Keeps the context running until the returned release (one-shot) is called.
export function holdAudio() {
  holds += 1;
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = null;
  var released = false;
  return function release() {
    if (released) return;
    released = true;
    holds -= 1;
    suspendWhenIdle();
  };
}

// Settles once a context this page suspended runs again (at once otherwise), so that a sound
// started then is heard from its first sample.
function wakeAudio() {
  const ctx = audioCtx;
  if (!ctx || !idleSuspended) {
    resumeAudio();
    return Promise.resolve();
  }
  // Resumed even while the suspension is still under way (the state still reads "running").
  return ctx.resume().then(
    function () {
      idleSuspended = false;
    },
    function (e) {
      warn('audio resume failed', e);
    },
  );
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

if (audioCtx)
  audioCtx.onstatechange = function () {
    // Running again (a sound, or a press on the page): whatever suspends it next is news.
    if (audioCtx && audioCtx.state === 'running') idleSuspended = false;
    sendAudioState();
    suspendWhenIdle();
  };
suspendWhenIdle();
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
    .then(function (bytes) {
      return decode(ctx, bytes);
    });
  soundCache.set(url, pending);
  pending.catch(function () {
    if (soundCache.get(url) === pending) soundCache.delete(url);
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
  var release = holdAudio();
  Promise.all([loadSound(ctx, snd.url), wakeAudio()]).then(
    function ([buffer]) {
      if (play.ended) {
        release();
        return;
      }
      var offset = Math.max(0, readStartMs(snd.startMs) / 1000);
      var endMs = readEndMs(snd.endMs);
      var end = endMs === null ? buffer.duration : Math.min(buffer.duration, endMs / 1000);
      var length = end - offset;
      if (!(length > 0)) {
        release();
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
      // Not the end handler a stop drops: a stopped sound releases the context too.
      source.addEventListener('ended', release);
      source.start(0, offset, length);
      sendPlayed(play, ctx.state === 'running' && gain.gain.value > 0 ? 'ok' : 'blocked');
      later(play, length * 1000 + 1500, function () {
        release();
        done();
      });
    },
    function (err) {
      release();
      warn('sound failed', snd.url, err);
      sendPlayed(play, 'blocked');
      done();
    },
  );
}
