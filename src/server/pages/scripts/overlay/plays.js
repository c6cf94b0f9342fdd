// A play from its message to its end: the parts it waits for (sound, speech, hold, picture,
// effect), "played" once its sound started (or at the next frame without one) and "ended" when
// the last part is done or it is stopped.
import { isNum, now, oneOf, once, warn } from './util.js';
import { layers, shaker } from './stage.js';
import { send, sendPlayed } from './link.js';
import { later, plays } from './record.js';
import { audioCtx, playSound } from './audio.js';
import { closeSlot, removeElement } from './slots.js';
import { comboCount } from './combo.js';
import { drawVisual } from './visuals.js';
import { drawEffect } from './effect.js';
import { clearParticles, removeEmitters } from './particles.js';
import { resetShake, stopShake } from './shake.js';
import { TextEffectStyles } from './wire-records.js';

/** @typedef {import('./record.js').Play} Play */

var MAX_EFFECT_MS = 15000;
var DEFAULT_EFFECT_MS = 6000;
var CAPTION_STYLES = /** @type {const} */ (['caption', 'impact', 'bubble']);
var EFFECT_STYLES = TextEffectStyles; // the app's own list (wire-records.js)

/**
 * @param {Play} play
 * @param {() => void} [before] run as the part ends
 * @returns {() => void} ends the part (once)
 */
function addPart(play, before) {
  play.parts++;
  return once(function () {
    if (before) before();
    play.parts--;
    if (play.parts <= 0) finish(play);
  });
}

/** @param {Play} play */
function releaseHeld(play) {
  var list = play.held;
  play.held = null;
  if (list) list.forEach(closeSlot);
}

// Its sounds stopped and let go of the audio graph (a sound whose end was never heard, as in a
// suspended context, would otherwise stay connected for good).
/** @param {Play} play */
function stopSources(play) {
  play.sources.forEach(function (pair) {
    pair.source.onended = null;
    try {
      pair.source.stop();
    } catch (e) {
      /* not started yet */
    }
    pair.gain.disconnect();
  });
  play.sources = [];
}

/** @param {Play} play */
function finish(play) {
  if (play.ended) return;
  play.ended = true;
  if (plays.get(play.id) === play) plays.delete(play.id);
  stopSources(play);
  play.timers.forEach(clearTimeout);
  play.timers = [];
  stopShake(play);
  send({ type: 'ended', playId: play.id });
}

/**
 * @param {import('./protocol.js').OverlaySound | null | undefined} s
 * @returns {import('./protocol.js').OverlaySound | null}
 */
function usableSound(s) {
  return s && typeof s === 'object' && typeof s.url === 'string' && s.url !== '' ? s : null;
}

// Keys of the newest plays the page keeps in its cookie: enough for the plays still fetching
// (a long video asks for ranges as it plays) of the pages that share this browser's cookies.
var KEPT_KEYS = 16;
// The key lives that long at the server too.
var KEY_LIFE_S = 600;

/**
 * Hands this play's key to the server with the page's media requests, in a cookie, which gives
 * them the overlay page's own places there. Each file keeps one address, so the browser reuses
 * what it fetched for every later play of it. The newest keys of every page of this browser are
 * kept side by side.
 * @param {unknown} key
 */
function carryKey(key) {
  if (typeof key !== 'string' || !/^[0-9a-f]+$/.test(key)) return;
  var kept = [key];
  var held = document.cookie.split(';').find(function (c) {
    return c.trim().startsWith('qbplay=');
  });
  if (held) {
    held
      .trim()
      .slice('qbplay='.length)
      .split('.')
      .forEach(function (k) {
        if (k && kept.length < KEPT_KEYS && kept.indexOf(k) < 0) kept.push(k);
      });
  }
  document.cookie = 'qbplay=' + kept.join('.') + '; path=/; max-age=' + KEY_LIFE_S + '; samesite=strict';
}

/**
 * @param {import('./protocol.js').OverlayText | null | undefined} t
 * @returns {import('./record.js').Caption | null}
 */
function readCaption(t) {
  if (!t || typeof t !== 'object' || typeof t.content !== 'string' || !/\S/.test(t.content)) return null;
  return { content: t.content, style: oneOf(CAPTION_STYLES, t.style, 'caption') };
}

/**
 * @param {import('./protocol.js').OverlayEffect | undefined} e
 * @returns {import('./record.js').Effect | null}
 */
function readEffect(e) {
  if (!e || typeof e !== 'object' || typeof e.text !== 'string') return null;
  var ms = isNum(e.durationMs) && e.durationMs !== 0 ? Math.min(MAX_EFFECT_MS, e.durationMs) : DEFAULT_EFFECT_MS;
  var look = e.look && typeof e.look === 'object' ? e.look : undefined;
  return {
    style: oneOf(EFFECT_STYLES, e.style, 'banner'),
    text: e.text,
    name: typeof e.name === 'string' ? e.name : '',
    amount: typeof e.amount === 'string' ? e.amount : '',
    durationMs: ms,
    look: look,
  };
}

/** @param {import('./protocol.js').PlayMessage} msg */
export function startPlay(msg) {
  var id = msg.playId;
  if (typeof id !== 'string' || id === '') {
    warn('play without playId');
    return;
  }
  if (plays.has(id)) {
    warn('duplicate playId ignored', id);
    return;
  }
  /** @type {Play} */
  var play = {
    id: id,
    parts: 0,
    ended: false,
    acknowledged: false,
    timers: [],
    sources: [],
    nodes: [],
    shaking: false,
    onSoundEnd: null,
    started: now(),
    held: null,
    holdMs: 0,
    combo: 1,
    videoSound: null,
  };
  play.combo = comboCount(msg.itemId);
  plays.set(id, play);

  carryKey(msg.mediaKey);
  // Constants: the callbacks below see them as checked here.
  const sound = usableSound(msg.sound);
  const tts = usableSound(msg.tts);
  var text = readCaption(msg.text);
  play.holdMs = !sound && !tts && isNum(msg.holdMs) && msg.holdMs > 0 ? msg.holdMs : 0;
  if (tts || play.holdMs) play.held = [];

  var startSpeech = function () {};
  if (tts) {
    var speechDone = addPart(play, function () {
      releaseHeld(play);
    });
    startSpeech = once(function () {
      if (play.ended) return;
      playSound(play, tts, speechDone);
    });
  }
  if (play.holdMs) {
    var holdDone = addPart(play, function () {
      releaseHeld(play);
    });
    later(play, play.holdMs, holdDone);
  }
  var soundDone = sound
    ? addPart(play, function () {
        if (play.onSoundEnd) play.onSoundEnd();
        startSpeech();
      })
    : null;
  var visual = msg.visual && typeof msg.visual === 'object' ? msg.visual : null;
  if (sound && soundDone && audioCtx && visual && visual.kind === 'video' && visual.url === sound.url) {
    play.videoSound = { sound: sound, done: soundDone };
  }

  var effect = readEffect(msg.effect);
  var visualDone = visual || text ? addPart(play) : null;
  var effectDone = effect ? addPart(play) : null;
  /** @type {import('./record.js').DrawContext} */
  var ctx = {
    play: play,
    visual: visual,
    text: text,
    itemName: msg.itemName,
    hasSound: !!sound,
    hasSpeech: !!tts,
  };

  if (visualDone) {
    try {
      drawVisual(ctx, visualDone);
    } catch (e) {
      warn('visual failed', e);
      if (play.videoSound) play.videoSound.done();
      visualDone();
    }
  }
  if (effect && effectDone) {
    try {
      drawEffect(play, effect, effectDone);
    } catch (e) {
      warn('effect failed', e);
      effectDone();
    }
  }
  if (sound && soundDone) {
    if (!play.videoSound) playSound(play, sound, soundDone);
  } else {
    startSpeech();
  }
  if (!sound && !tts) {
    requestAnimationFrame(function () {
      sendPlayed(play, 'none');
    });
  }
  if (play.parts === 0) finish(play);
}

/** @param {Play} play */
export function cancelPlay(play) {
  stopSources(play);
  play.nodes.slice().forEach(function (el) {
    removeElement(play, el);
  });
  removeEmitters(play.id);
  finish(play);
}

export function stopAll() {
  Array.from(plays.values()).forEach(cancelPlay);
  layers.textContent = '';
  shaker.querySelectorAll('.flash').forEach(function (el) {
    el.remove();
  });
  clearParticles();
  resetShake();
}
