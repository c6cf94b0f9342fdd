// A play's picture: its image or video (with the card's sound carried by the video when both
// are the same file), its preset, or its caption alone.
import { div, once, warn } from './util.js';
import { audioCtx, readEndMs, readGain, readStartMs, resumeAudio } from './audio.js';
import { sendPlayed } from './link.js';
import { later } from './record.js';
import { addRelease, closeAfter, closeSlot, openSlot, readDuration, reveal } from './slots.js';
import { captionElement, captionSlot, drawCaptionAlone } from './captions.js';
import { chromaKey, readChroma } from './chroma.js';
import { drawPreset } from './presets.js';

export function drawVisual(ctx, done) {
  var v = ctx.visual;
  if (!v) {
    drawCaptionAlone(ctx, done);
  } else if (v.kind === 'image' || v.kind === 'video') {
    drawMedia(ctx, done);
  } else if (v.kind === 'preset') {
    drawPreset(ctx, done);
  } else {
    warn('unknown visual kind', v.kind);
    if (ctx.text) closeAfter(captionSlot(ctx.play, v, ctx.text, done), readDuration(v.durationMs));
    else done();
  }
}

function drawMedia(ctx, done) {
  var play = ctx.play;
  var v = ctx.visual;
  var carries = v.kind === 'video' && play.videoSound ? play.videoSound : null;
  if (typeof v.url !== 'string' || v.url === '') {
    warn('visual without url', v.kind);
    if (carries) carries.done();
    done();
    return;
  }
  var entry = openSlot(play, v, done);
  var mediaBox = div('media-box');
  entry.frame.appendChild(mediaBox);
  var key = readChroma(v.chromaKey);
  var isVideo = v.kind === 'video';
  var el = document.createElement(isVideo ? 'video' : 'img');
  el.className = 'media';
  mediaBox.appendChild(el);
  if (ctx.text) {
    var cap = captionElement(ctx.text);
    if (ctx.text.style === 'impact') mediaBox.appendChild(cap);
    else if (ctx.text.style === 'bubble') entry.frame.insertBefore(cap, mediaBox);
    else entry.frame.appendChild(cap);
  }

  var finishSound = carries ? once(function () { carries.done(); }) : null;
  var failed = false;
  var retried = false;
  var isReady = false;

  function fail(err) {
    if (failed) return;
    failed = true;
    warn(v.kind + ' failed', v.url, err);
    closeSlot(entry);
    if (finishSound) finishSound();
  }

  function start() {
    if (!isVideo) return;
    var p = el.play();
    if (p && p.catch) {
      p.catch(function (e) {
        warn('video autoplay failed', e);
        if (carries) sendPlayed(play, 'blocked');
      });
    }
  }

  function load() {
    if (key) el.crossOrigin = 'anonymous';
    el.src = v.url;
    if (isVideo) el.load();
  }

  function onError(ev) {
    var err = isVideo && el.error ? el.error : ev;
    if (key && !retried && el.isConnected) {
      retried = true;
      warn('chroma key: CORS load failed, showing media as-is', v.url);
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

  el.addEventListener('error', onError);
  if (isVideo) {
    el.playsInline = true;
    el.autoplay = true;
    el.preload = 'auto';
    el.loop = v.loopVideo === true;
    el.muted = !carries;
    el.addEventListener('loadeddata', ready);
    if (!el.loop) el.addEventListener('ended', function () { closeSlot(entry); });
    if (carries) routeSoundtrack(play, entry, el, carries.sound, finishSound);
  } else {
    el.alt = '';
    el.decoding = 'async';
    el.addEventListener('load', ready);
  }
  load();
  start();
  closeAfter(entry, readDuration(v.durationMs));
}

function routeSoundtrack(play, entry, el, sound, finishSound) {
  var gain = audioCtx.createGain();
  gain.gain.value = readGain(sound.gain);
  var node = audioCtx.createMediaElementSource(el);
  node.connect(gain);
  gain.connect(audioCtx.destination);
  var startS = Math.max(0, readStartMs(sound.startMs) / 1000);
  var endMs = readEndMs(sound.endMs);
  var endS = null;
  var firstPlaying = true;
  var scheduled = false;
  var stopSound = once(function () {
    gain.gain.value = 0;
    finishSound();
  });
  resumeAudio();
  el.addEventListener('loadedmetadata', function () {
    try { el.currentTime = startS; } catch (e) { /* not seekable */ }
    endS = endMs === null ? el.duration : Math.min(el.duration, endMs / 1000);
  });
  el.addEventListener('playing', function () {
    if (firstPlaying) {
      firstPlaying = false;
      sendPlayed(play, audioCtx.state === 'running' && gain.gain.value > 0 ? 'ok' : 'blocked');
    }
    if (!scheduled && endS !== null) {
      scheduled = true;
      var length = Math.max(0, endS - startS);
      if (isFinite(length)) later(play, length * 1000, stopSound);
    }
  });
  el.addEventListener('ended', stopSound);
  addRelease(entry.slot, function () {
    node.disconnect();
    gain.disconnect();
    stopSound();
  });
}
