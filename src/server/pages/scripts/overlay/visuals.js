// A play's picture: its image or video (with the card's sound carried by the video when both
// are the same file), its preset, or its caption alone.
import { div, once, warn } from './util.js';
import { audioCtx, holdAudio, readEndMs, readGain, readStartMs, resumeAudio } from './audio.js';
import { sendPlayed } from './link.js';
import { later } from './record.js';
import { addRelease, closeAfter, closeSlot, openSlot, readDuration, reveal } from './slots.js';
import { captionElement, captionSlot, drawCaptionAlone } from './captions.js';
import { chromaKey, readChroma } from './chroma.js';
import { drawPreset } from './presets.js';

/** @typedef {import('./record.js').DrawContext} DrawContext */
/** @typedef {import('./protocol.js').OverlayVisual} OverlayVisual */

// A video routed through Web Audio (one that carries its play's sound) stays bound to the page's
// audio context for good: the browser never lets such an element go. So they are kept and used
// again, as many as ever carried a sound at once, never made anew for each play.
/** @typedef {{ video: HTMLVideoElement, gain: GainNode }} Soundtrack */
/** @type {Soundtrack[]} */
var idleSoundtracks = [];

/** @param {AudioContext} ctx */
function takeSoundtrack(ctx) {
  var kept = idleSoundtracks.pop();
  if (kept) return kept;
  var video = document.createElement('video');
  var gain = ctx.createGain();
  ctx.createMediaElementSource(video).connect(gain);
  return { video: video, gain: gain };
}

/** @param {Soundtrack} kept */
function putSoundtrackBack(kept) {
  var video = kept.video;
  video.pause();
  video.removeAttribute('src');
  video.removeAttribute('crossorigin');
  video.load();
  video.remove();
  video.className = '';
  kept.gain.disconnect();
  // After the other releases of its slot, which still see it as this play's.
  queueMicrotask(function () {
    idleSoundtracks.push(kept);
  });
}

/**
 * @param {DrawContext} ctx with a visual, a caption or both
 * @param {() => void} done
 */
export function drawVisual(ctx, done) {
  var v = ctx.visual;
  var text = ctx.text;
  if (!v) {
    if (text) drawCaptionAlone(ctx, text, done);
    else done();
  } else if (v.kind === 'image' || v.kind === 'video') {
    drawMedia(ctx, v, done);
  } else if (v.kind === 'preset') {
    drawPreset(ctx, v, done);
  } else {
    warn('unknown visual kind', v.kind);
    if (ctx.text) closeAfter(captionSlot(ctx.play, v, ctx.text, done), readDuration(v.durationMs));
    else done();
  }
}

/**
 * @param {DrawContext} ctx
 * @param {OverlayVisual} v its visual
 * @param {() => void} done
 */
function drawMedia(ctx, v, done) {
  var play = ctx.play;
  var carries = v.kind === 'video' && play.videoSound ? play.videoSound : null;
  var url = typeof v.url === 'string' ? v.url : '';
  if (url === '') {
    warn('visual without url', v.kind);
    if (carries) carries.done();
    done();
    return;
  }
  var entry = openSlot(play, v, done);
  var mediaBox = div('media-box');
  entry.frame.appendChild(mediaBox);
  var key = readChroma(v.chromaKey);
  // (plays.js lets a video carry its sound only where the page has Web Audio)
  var soundtrack = carries && audioCtx ? takeSoundtrack(audioCtx) : null;
  var video = v.kind === 'video' ? (soundtrack ? soundtrack.video : document.createElement('video')) : null;
  var el = video || document.createElement('img');
  // This play's listeners, taken off a kept video when its slot goes.
  var listening = new AbortController();
  var on = { signal: listening.signal };
  el.className = 'media';
  mediaBox.appendChild(el);
  if (ctx.text) {
    var cap = captionElement(ctx.text);
    if (ctx.text.style === 'impact') mediaBox.appendChild(cap);
    else if (ctx.text.style === 'bubble') entry.frame.insertBefore(cap, mediaBox);
    else entry.frame.appendChild(cap);
  }

  var finishSound = carries ? once(carries.done) : null;
  var failed = false;
  var retried = false;
  var isReady = false;

  /** @param {unknown} err */
  function fail(err) {
    if (failed) return;
    failed = true;
    warn(v.kind + ' failed', url, err);
    closeSlot(entry);
    if (finishSound) finishSound();
  }

  function start() {
    if (!video) return;
    var p = video.play();
    if (p && p.catch) {
      p.catch(function (e) {
        warn('video autoplay failed', e);
        if (carries) sendPlayed(play, 'blocked');
      });
    }
  }

  function load() {
    if (key) el.crossOrigin = 'anonymous';
    el.src = url;
    if (video) video.load();
  }

  /** @param {Event} ev */
  function onError(ev) {
    var err = video && video.error ? video.error : ev;
    if (key && !retried && el.isConnected) {
      retried = true;
      warn('chroma key: CORS load failed, showing media as-is', url);
      key = null;
      el.removeAttribute('crossorigin');
      load();
      start();
      return;
    }
    fail(err);
  }

  function ready() {
    if (isReady || entry.removed) return;
    isReady = true;
    if (key) {
      try {
        chromaKey(entry, el, key);
      } catch (e) {
        warn('chroma key failed', e);
      }
    }
    reveal(entry);
  }

  el.addEventListener('error', onError, on);
  if (video) {
    video.playsInline = true;
    video.autoplay = true;
    video.preload = 'auto';
    video.loop = v.loopVideo === true;
    video.muted = !carries;
    video.addEventListener('loadeddata', ready, on);
    if (!video.loop)
      video.addEventListener(
        'ended',
        function () {
          closeSlot(entry);
        },
        on,
      );
    if (soundtrack && carries && finishSound) {
      var kept = soundtrack;
      routeSoundtrack(play, entry, kept, carries.sound, finishSound, on);
      addRelease(entry.slot, function () {
        listening.abort();
        putSoundtrackBack(kept);
      });
    }
  } else {
    var img = /** @type {HTMLImageElement} */ (el);
    img.alt = '';
    img.decoding = 'async';
    img.addEventListener('load', ready, on);
  }
  load();
  start();
  closeAfter(entry, readDuration(v.durationMs));
}

/**
 * @param {import('./record.js').Play} play
 * @param {import('./record.js').Slot} entry
 * @param {Soundtrack} soundtrack the kept video and its gain
 * @param {import('./protocol.js').OverlaySound} sound
 * @param {() => void} finishSound
 * @param {AddEventListenerOptions} on this play's listeners
 */
function routeSoundtrack(play, entry, soundtrack, sound, finishSound, on) {
  // A play's video carries its sound only where the page has Web Audio.
  const ctx = audioCtx;
  if (!ctx) throw new Error('no Web Audio for the soundtrack');
  var el = soundtrack.video;
  var gain = soundtrack.gain;
  gain.gain.value = readGain(sound.gain);
  gain.connect(ctx.destination);
  var startS = Math.max(0, readStartMs(sound.startMs) / 1000);
  var endMs = readEndMs(sound.endMs);
  /** @type {number | null} */
  var endS = null;
  var firstPlaying = true;
  var scheduled = false;
  var release = holdAudio();
  var stopSound = once(function () {
    gain.gain.value = 0;
    release();
    finishSound();
  });
  resumeAudio();
  el.addEventListener(
    'loadedmetadata',
    function () {
      try {
        el.currentTime = startS;
      } catch (e) {
        /* not seekable */
      }
      endS = endMs === null ? el.duration : Math.min(el.duration, endMs / 1000);
    },
    on,
  );
  el.addEventListener(
    'playing',
    function () {
      if (firstPlaying) {
        firstPlaying = false;
        sendPlayed(play, ctx.state === 'running' && gain.gain.value > 0 ? 'ok' : 'blocked');
      }
      if (!scheduled && endS !== null) {
        scheduled = true;
        var length = Math.max(0, endS - startS);
        if (isFinite(length)) later(play, length * 1000, stopSound);
      }
    },
    on,
  );
  el.addEventListener('ended', stopSound, on);
  // Before the video goes back to the kept ones (its own release, added after this one).
  addRelease(entry.slot, stopSound);
}
