// The overlay page: keeps a socket to the app, plays what it is told on a transparent stage and
// reports back. Viewer-controlled text (captions, names) is only ever inserted as text.
(function () {
  'use strict';

  var Fx = globalThis.QuibbetFx;
  var Qr = typeof globalThis.QuibbetQr === 'function' ? globalThis.QuibbetQr : null;

  var RANDOM_TRIES = 20;
  var GRID_STEPS = 12;
  var OUT_MS = 260;
  var DEFAULT_VISUAL_MS = 4000;
  var MIN_CAPTION_MS = 1500;
  var MAX_PARTICLES = 300;
  var MAX_CACHED_SOUNDS = 40;
  var MAX_EFFECT_MS = 15000;
  var DEFAULT_EFFECT_MS = 6000;
  var COMBO_WINDOW_MS = 8000;
  var COMBO_MAX = 10;
  var TEST_BADGE_MS = 3000;
  var SITE_HOST = 'trune.app';

  var POSITIONS = ['center', 'top', 'bottom', 'left', 'right', 'topLeft', 'topRight', 'bottomLeft',
    'bottomRight', 'random', 'custom', 'fullscreen'];
  var ANIMATIONS = ['pop', 'slideUp', 'slideDown', 'fade', 'zoomSpin', 'bounce', 'shake', 'none'];
  var CAPTION_STYLES = ['caption', 'impact', 'bubble'];
  var TIP_MODES = ['off', 'afterAlerts', 'always'];
  var EFFECT_STYLES = ['banner', 'shout', 'neon', 'rainbow', 'typewriter'];
  var BADGE_TEXT = { connecting: 'Quibbet: connecting\u2026', open: 'Quibbet: connected', closed: 'Quibbet: reconnecting\u2026' };

  function warn(text) {
    var args = Array.prototype.slice.call(arguments, 1);
    console.warn.apply(console, ['[trune] ' + text].concat(args));
  }

  function now() {
    return performance.now();
  }

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function clamp(v, lo, hi) {
    return Math.min(hi, Math.max(lo, v));
  }

  function oneOf(list, v, fallback) {
    return typeof v === 'string' && list.indexOf(v) >= 0 ? v : fallback;
  }

  function once(fn) {
    var done = false;
    return function () {
      if (done) return;
      done = true;
      fn();
    };
  }

  function div(className) {
    var el = document.createElement('div');
    if (className) el.className = className;
    return el;
  }

  // ---- stage size -------------------------------------------------------------------------

  var params = new URLSearchParams(location.search);

  function sizeParam(name, fallback) {
    var raw = params.get(name);
    if (raw === null || raw.trim() === '') return fallback;
    var v = Math.round(Number(raw));
    return isNum(v) && v >= 100 && v <= 8192 ? v : fallback;
  }

  var W = sizeParam('w', 1920);
  var H = sizeParam('h', 1080);
  var debug = params.get('debug') === '1';
  var token = params.get('token');

  var stage = document.getElementById('stage');
  var shaker = document.getElementById('shaker');
  var layers = document.getElementById('layers');
  var badge = document.getElementById('badge');

  stage.style.width = W + 'px';
  stage.style.height = H + 'px';
  stage.style.setProperty('--max-w', Math.round(W * 0.9) + 'px');

  function fit() {
    var iw = window.innerWidth;
    var ih = window.innerHeight;
    var s = Math.min(iw / W, ih / H);
    var x = (iw - W * s) / 2;
    var y = (ih - H * s) / 2;
    stage.style.transform = 'translate(' + x + 'px, ' + y + 'px) scale(' + s + ')';
  }
  fit();
  window.addEventListener('resize', fit);

  // ---- page state -------------------------------------------------------------------------

  var layout = { safeMargin: 0.05, avoid: [] };
  var comboEnabled = true;
  var tipLinkMode = 'afterAlerts';
  var tipLinkQr = false;
  var tipUrl = '';
  var conn = 'connecting';
  var retries = 0;
  var socket = null;
  var plays = new Map();
  var soundCache = new Map();
  var releases = new Map();
  var combos = new Map();
  var shakeCount = 0;
  var testTimer = null;

  var credit = div('credit');
  credit.hidden = true;
  credit.textContent = 'sounds by Quibbet \u00b7 ' + SITE_HOST;
  stage.insertBefore(credit, stage.firstChild);

  var tipChip = div('tip-chip');
  tipChip.hidden = true;
  stage.appendChild(tipChip);

  // ---- audio ------------------------------------------------------------------------------

  var audioCtx = null;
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

  function audioState() {
    return audioCtx ? String(audioCtx.state) : 'unavailable';
  }

  function sendAudioState() {
    send({ type: 'audioState', state: audioState() });
  }

  function resumeAudio() {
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

  function readGain(g) {
    return isNum(g) ? Math.max(0, g) : 1;
  }

  function readStartMs(v) {
    return isNum(v) ? v : 0;
  }

  function readEndMs(v) {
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

  function playSound(play, snd, done) {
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

  // ---- socket -----------------------------------------------------------------------------

  function socketUrl() {
    var u = new URL('/ws', location.href);
    u.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
    if (token !== null) u.searchParams.set('token', token);
    return u.href;
  }

  function setConn(state) {
    conn = state;
    renderBadge();
  }

  function connect() {
    setConn('connecting');
    var ws;
    try {
      ws = new WebSocket(socketUrl());
    } catch (e) {
      warn('websocket failed', e);
      setConn('closed');
      scheduleReconnect();
      return;
    }
    socket = ws;
    ws.onopen = function () {
      if (socket !== ws) return;
      retries = 0;
      setConn('open');
      send({ type: 'hello' });
      sendAudioState();
    };
    ws.onmessage = function (ev) {
      var msg;
      try {
        if (typeof ev.data !== 'string') throw new Error('not a text frame');
        msg = JSON.parse(ev.data);
      } catch (e) {
        warn('bad message', e);
        return;
      }
      dispatch(msg);
    };
    ws.onerror = function () {
      try { ws.close(); } catch (e) { /* already closing */ }
    };
    ws.onclose = function () {
      if (socket !== ws) return;
      socket = null;
      setConn('closed');
      scheduleReconnect();
    };
  }

  function scheduleReconnect() {
    var delay = Math.min(5000, 500 * Math.pow(2, retries));
    retries = Math.min(retries + 1, 10);
    setTimeout(connect, delay);
  }

  function send(obj) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(obj));
  }

  function sendPlayed(play, audio) {
    if (play.acknowledged) return;
    play.acknowledged = true;
    send({ type: 'played', playId: play.id, audio: audio, obs: !!window.obsstudio });
  }

  function dispatch(msg) {
    var type = msg && typeof msg === 'object' ? msg.type : undefined;
    switch (type) {
      case 'play': startPlay(msg); break;
      case 'stop': stopAll(); break;
      case 'stopPlay': {
        var p = typeof msg.playId === 'string' ? plays.get(msg.playId) : undefined;
        if (p) cancelPlay(p);
        break;
      }
      case 'test': showTest(); break;
      case 'stage': applyStage(msg); break;
      case 'tipUrl':
        tipUrl = typeof msg.url === 'string' && /^https?:\/\//i.test(msg.url) ? msg.url : '';
        refreshTips();
        break;
      default: warn('unknown message', type);
    }
  }

  // ---- badge ------------------------------------------------------------------------------

  function renderBadge() {
    if (testTimer !== null) return;
    if (!debug) {
      badge.className = 'badge';
      badge.textContent = '';
      return;
    }
    badge.className = 'badge show state-' + conn;
    badge.textContent = BADGE_TEXT[conn];
  }

  function showTest() {
    if (testTimer !== null) clearTimeout(testTimer);
    badge.className = 'badge show test';
    badge.textContent = 'Quibbet connected \u2713';
    testTimer = setTimeout(function () {
      testTimer = null;
      renderBadge();
    }, TEST_BADGE_MS);
  }

  // ---- stage settings ---------------------------------------------------------------------

  function applyStage(msg) {
    comboEnabled = msg.comboEnabled !== false;
    if (!comboEnabled) {
      combos.clear();
      stage.querySelectorAll('.combo-badge').forEach(function (el) { el.remove(); });
    }
    tipLinkMode = oneOf(TIP_MODES, msg.tipLinkMode, 'afterAlerts');
    tipLinkQr = msg.tipLinkQr === true;
    credit.hidden = msg.credit !== true;
    // The app's language, so upper-cased captions follow its rules (Turkish i becomes İ).
    if (typeof msg.language === 'string' && msg.language) document.documentElement.lang = msg.language;
    refreshTips();

    var m;
    if (msg.safeMargin === null) m = 0;
    else if (isNum(msg.safeMargin)) m = clamp(msg.safeMargin, 0, 0.4);
    else m = 0.05;
    var avoid = Array.isArray(msg.avoid) ? msg.avoid.filter(function (r) {
      return r && typeof r === 'object' && isNum(r.x) && isNum(r.y) && isNum(r.w) && isNum(r.h) && r.w > 0 && r.h > 0;
    }) : [];
    layout = { safeMargin: m, avoid: avoid };
    stage.style.setProperty('--mx', m * W + 'px');
    stage.style.setProperty('--my', m * H + 'px');
  }

  // ---- tip link ---------------------------------------------------------------------------

  function fillTip(el) {
    el.textContent = '';
    if (tipLinkQr && Qr) {
      try {
        var qr = document.createElement('span');
        qr.className = 'tip-qr';
        qr.innerHTML = Qr(tipUrl); // our own encoder's SVG: the one markup this page inserts
        el.appendChild(qr);
      } catch (e) {
        warn('tip qr failed', e);
      }
    }
    var url = document.createElement('span');
    url.className = 'tip-url';
    url.textContent = tipUrl.replace(/^https?:\/\//i, '');
    el.appendChild(url);
  }

  function showTip(el, show) {
    el.hidden = !show;
    if (show) fillTip(el);
  }

  function refreshTips() {
    showTip(tipChip, !!tipUrl && tipLinkMode === 'always');
    var lines = !!tipUrl && tipLinkMode === 'afterAlerts';
    stage.querySelectorAll('.tip-line').forEach(function (el) { showTip(el, lines); });
  }

  // ---- plays ------------------------------------------------------------------------------

  function later(play, ms, fn) {
    var id = setTimeout(function () {
      var i = play.timers.indexOf(id);
      if (i >= 0) play.timers.splice(i, 1);
      fn();
    }, Math.max(0, ms));
    play.timers.push(id);
    return id;
  }

  function addPart(play, before) {
    play.parts++;
    return once(function () {
      if (before) before();
      play.parts--;
      if (play.parts <= 0) finish(play);
    });
  }

  function releaseHeld(play) {
    var list = play.held;
    play.held = null;
    if (list) list.forEach(closeSlot);
  }

  function finish(play) {
    if (play.ended) return;
    play.ended = true;
    if (plays.get(play.id) === play) plays.delete(play.id);
    play.timers.forEach(clearTimeout);
    play.timers = [];
    stopShake(play);
    send({ type: 'ended', playId: play.id });
  }

  function usableSound(s) {
    return s && typeof s === 'object' && typeof s.url === 'string' && s.url !== '' ? s : null;
  }

  function readCaption(t) {
    if (!t || typeof t !== 'object' || typeof t.content !== 'string' || !/\S/.test(t.content)) return null;
    return { content: t.content, style: oneOf(CAPTION_STYLES, t.style, 'caption') };
  }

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

  function startPlay(msg) {
    var id = msg.playId;
    if (typeof id !== 'string' || id === '') {
      warn('play without playId');
      return;
    }
    if (plays.has(id)) {
      warn('duplicate playId ignored', id);
      return;
    }
    var play = {
      id: id, parts: 0, ended: false, acknowledged: false, timers: [], sources: [], nodes: [],
      shaking: false, onSoundEnd: null, started: now(), held: null, holdMs: 0, combo: 1, videoSound: null,
    };
    play.combo = comboCount(msg.itemId);
    plays.set(id, play);

    var sound = usableSound(msg.sound);
    var tts = usableSound(msg.tts);
    var text = readCaption(msg.text);
    play.holdMs = !sound && !tts && isNum(msg.holdMs) && msg.holdMs > 0 ? msg.holdMs : 0;
    if (tts || play.holdMs) play.held = [];

    var startSpeech = function () {};
    if (tts) {
      var speechDone = addPart(play, function () { releaseHeld(play); });
      startSpeech = once(function () {
        if (play.ended) return;
        playSound(play, tts, speechDone);
      });
    }
    if (play.holdMs) {
      var holdDone = addPart(play, function () { releaseHeld(play); });
      later(play, play.holdMs, holdDone);
    }
    var soundDone = null;
    if (sound) {
      soundDone = addPart(play, function () {
        if (play.onSoundEnd) play.onSoundEnd();
        startSpeech();
      });
    }
    var visual = msg.visual && typeof msg.visual === 'object' ? msg.visual : null;
    var videoCarries = !!(sound && audioCtx && visual && visual.kind === 'video' && visual.url === sound.url);
    if (videoCarries) play.videoSound = { sound: sound, done: soundDone };

    var effect = readEffect(msg.effect);
    var visualDone = visual || text ? addPart(play) : null;
    var effectDone = effect ? addPart(play) : null;
    var ctx = {
      play: play, visual: visual, text: text, itemName: msg.itemName, hasSound: !!sound, hasSpeech: !!tts,
    };

    if (visualDone) {
      try {
        drawVisual(ctx, visualDone);
      } catch (e) {
        warn('visual failed', e);
        if (videoCarries) soundDone();
        visualDone();
      }
    }
    if (effectDone) {
      try {
        drawEffect(play, effect, effectDone);
      } catch (e) {
        warn('effect failed', e);
        effectDone();
      }
    }
    if (sound && !videoCarries) playSound(play, sound, soundDone);
    else if (!sound) startSpeech();
    if (!sound && !tts) {
      requestAnimationFrame(function () { sendPlayed(play, 'none'); });
    }
    if (play.parts === 0) finish(play);
  }

  function cancelPlay(play) {
    play.sources.forEach(function (pair) {
      pair.source.onended = null;
      try { pair.source.stop(); } catch (e) { /* not started yet */ }
      pair.gain.disconnect();
    });
    play.sources = [];
    play.nodes.slice().forEach(function (el) { removeElement(play, el); });
    removeEmitters(play.id);
    finish(play);
  }

  function stopAll() {
    Array.from(plays.values()).forEach(cancelPlay);
    layers.textContent = '';
    shaker.querySelectorAll('.flash').forEach(function (el) { el.remove(); });
    particles = [];
    emitters = [];
    shakeCount = 0;
    shaker.classList.remove('shaking');
  }

  // ---- combo ------------------------------------------------------------------------------

  function comboCount(itemId) {
    if (!comboEnabled || typeof itemId !== 'string' || itemId === '') return 1;
    var t = now();
    combos.forEach(function (entry, key) {
      if (t - entry.at > COMBO_WINDOW_MS) combos.delete(key);
    });
    var prev = combos.get(itemId);
    var count = Math.min(COMBO_MAX, (prev ? prev.count : 0) + 1);
    combos.set(itemId, { at: t, count: count });
    return count;
  }

  function comboBadge(count) {
    var el = div('combo-badge');
    el.textContent = 'x' + count;
    el.dataset.step = String(count);
    el.style.setProperty('--combo-scale', String(1 + (count - 2) * 0.055));
    el.style.setProperty('--combo-color', count <= 4 ? '#ffe45d' : count <= 7 ? '#ffb3ca' : '#8de2d0');
    return el;
  }

  // ---- slots ------------------------------------------------------------------------------

  function readFraction(v) {
    return isNum(v) ? clamp(v, 0, 1) : 0.5;
  }

  function readScale(v) {
    return isNum(v) && v !== 0 ? clamp(v, 0.05, 1) : 0.4;
  }

  function readDuration(v) {
    return isNum(v) && v !== 0 ? v : DEFAULT_VISUAL_MS;
  }

  function openSlot(play, opts, done) {
    var pos = oneOf(POSITIONS, opts.position, 'center');
    var anim = oneOf(ANIMATIONS, opts.animation, 'pop');
    var slot = div('slot pending pos-' + pos);
    slot.style.setProperty('--h', Math.round(readScale(opts.scale) * H) + 'px');
    if (pos === 'custom') {
      slot.style.left = readFraction(opts.x) * W + 'px';
      slot.style.top = readFraction(opts.y) * H + 'px';
    }
    var box = div('anim');
    if (play.combo > 1) box.appendChild(comboBadge(play.combo));
    var tip = div('tip-line');
    showTip(tip, !!tipUrl && tipLinkMode === 'afterAlerts');
    box.appendChild(tip);
    var frame = div('frame');
    box.appendChild(frame);
    slot.appendChild(box);
    layers.appendChild(slot);
    play.nodes.push(slot);
    return {
      play: play, slot: slot, box: box, frame: frame, pos: pos, anim: anim, done: done,
      closed: false, removed: false, revealed: false,
    };
  }

  function reveal(entry) {
    if (entry.closed || !entry.slot.classList.contains('pending')) return;
    entry.slot.classList.remove('pending');
    entry.revealed = true;
    if (entry.pos === 'random') {
      var spot = placeRandom(entry.slot.offsetWidth, entry.slot.offsetHeight, W, H, layout.safeMargin, layout.avoid);
      entry.slot.style.left = spot.x + 'px';
      entry.slot.style.top = spot.y + 'px';
      entry.slot.style.transform = 'translate(-50%, -50%) scale(' + spot.scale + ')';
    }
    if (entry.anim !== 'none') entry.box.classList.add('in-' + entry.anim);
  }

  function closeSlot(entry) {
    if (entry.closed) return;
    var play = entry.play;
    if (play.held) {
      if (play.held.indexOf(entry) < 0) play.held.push(entry);
      return;
    }
    entry.closed = true;
    var remove = once(function () { removeEntry(entry); });
    if (entry.anim === 'none' || !entry.revealed) {
      remove();
      return;
    }
    entry.box.classList.remove('in-' + entry.anim);
    entry.box.classList.add('out-' + entry.anim);
    entry.box.addEventListener('animationend', function (ev) {
      if (ev.target === entry.box) remove();
    });
    later(play, OUT_MS + 200, remove);
  }

  function closeAfter(entry, ms) {
    later(entry.play, entry.anim === 'none' ? ms : Math.max(0, ms - OUT_MS), function () { closeSlot(entry); });
  }

  function removeEntry(entry) {
    if (entry.removed) return;
    entry.removed = true;
    removeElement(entry.play, entry.slot);
    entry.done();
  }

  function addRelease(el, fn) {
    var list = releases.get(el);
    if (!list) releases.set(el, (list = []));
    list.push(fn);
  }

  function removeElement(play, el) {
    var list = releases.get(el);
    releases.delete(el);
    if (list) {
      list.forEach(function (fn) {
        try { fn(); } catch (e) { warn('release failed', e); }
      });
    }
    el.querySelectorAll('video').forEach(function (v) {
      v.pause();
      v.removeAttribute('src');
      v.load();
    });
    el.remove();
    var i = play.nodes.indexOf(el);
    if (i >= 0) play.nodes.splice(i, 1);
  }

  // ---- random placement -------------------------------------------------------------------

  function overlap(x, y, hw, hh, zones) {
    var sum = 0;
    for (var i = 0; i < zones.length; i++) {
      var z = zones[i];
      var ox = Math.min(x + hw, z.right) - Math.max(x - hw, z.left);
      var oy = Math.min(y + hh, z.bottom) - Math.max(y - hh, z.top);
      if (ox > 0 && oy > 0) sum += ox * oy;
    }
    return sum;
  }

  function placeRandom(w, h, sw, sh, m, avoid) {
    var zones = avoid.map(function (r) {
      return { left: r.x * sw, top: r.y * sh, right: (r.x + r.w) * sw, bottom: (r.y + r.h) * sh };
    });
    var minScale = Math.min(1, 120 / Math.max(1, Math.min(w, h)));
    var scale = 1;
    for (;;) {
      var hw = (w * scale) / 2;
      var hh = (h * scale) / 2;
      var x0 = Math.min(sw / 2, sw * m + hw);
      var x1 = Math.max(sw / 2, sw * (1 - m) - hw);
      var y0 = Math.min(sh / 2, sh * m + hh);
      var y1 = Math.max(sh / 2, sh * (1 - m) - hh);
      var fits = 2 * hw <= sw * (1 - 2 * m) && 2 * hh <= sh * (1 - 2 * m);
      var best = null;
      var tryAt = function (x, y) {
        var o = overlap(x, y, hw, hh, zones);
        if (best === null || o < best.overlap) best = { x: x, y: y, scale: scale, overlap: o };
        return o === 0 && fits;
      };
      for (var i = 0; i < RANDOM_TRIES; i++) {
        if (tryAt(x0 + Math.random() * (x1 - x0), y0 + Math.random() * (y1 - y0))) return best;
      }
      var xs = [x0, x1];
      var ys = [y0, y1];
      for (var s = 0; s <= GRID_STEPS; s++) {
        xs.push(x0 + ((x1 - x0) * s) / GRID_STEPS);
        ys.push(y0 + ((y1 - y0) * s) / GRID_STEPS);
      }
      zones.forEach(function (z) {
        xs.push(clamp(z.left - hw, x0, x1), clamp(z.right + hw, x0, x1));
        ys.push(clamp(z.top - hh, y0, y1), clamp(z.bottom + hh, y0, y1));
      });
      for (var a = 0; a < xs.length; a++) {
        for (var b = 0; b < ys.length; b++) {
          if (tryAt(xs[a], ys[b])) return best;
        }
      }
      if (scale === minScale) return best;
      scale = Math.max(minScale, scale * 0.85);
    }
  }

  // ---- visuals ----------------------------------------------------------------------------

  function captionElement(text) {
    var el = div('text text-' + text.style);
    el.textContent = text.content;
    return el;
  }

  function captionSlot(play, opts, text, done) {
    var entry = openSlot(play, opts, done);
    entry.frame.classList.add('solo');
    entry.frame.appendChild(captionElement(text));
    reveal(entry);
    return entry;
  }

  function drawVisual(ctx, done) {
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

  function drawCaptionAlone(ctx, done) {
    var play = ctx.play;
    var entry = captionSlot(play, { position: 'bottom', animation: 'pop', scale: 0.4 }, ctx.text, done);
    var sinceStart = function () { return now() - play.started; };
    if (!ctx.hasSound && !ctx.hasSpeech) {
      closeAfter(entry, play.holdMs ? MIN_CAPTION_MS : DEFAULT_VISUAL_MS);
    } else if (ctx.hasSound) {
      play.onSoundEnd = function () {
        var left = MIN_CAPTION_MS - sinceStart();
        if (left > 0) closeAfter(entry, left);
        else closeSlot(entry);
      };
    } else {
      closeAfter(entry, MIN_CAPTION_MS - sinceStart());
    }
  }

  function readChroma(k) {
    if (!k || typeof k !== 'object') return null;
    var color = typeof k.color === 'string' ? k.color.trim() : '';
    var rgb = null;
    if (color === '' || color === 'auto') {
      rgb = 'auto';
    } else {
      var m = /^#?([0-9a-fA-F]{6})$/.exec(color);
      if (!m) return null;
      var n = parseInt(m[1], 16);
      rgb = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
    }
    return {
      color: rgb,
      similarity: isNum(k.similarity) ? clamp(k.similarity, 0, 1) : 0.4,
      smoothness: isNum(k.smoothness) ? clamp(k.smoothness, 0.001, 1) : 0.08,
    };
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

  // ---- chroma key -------------------------------------------------------------------------

  var VERTEX_SHADER =
    'attribute vec2 p;varying vec2 uv;' +
    'void main(){uv=vec2(p.x*0.5+0.5,0.5-p.y*0.5);gl_Position=vec4(p,0.0,1.0);}';
  var FRAGMENT_SHADER =
    'precision mediump float;varying vec2 uv;uniform sampler2D tex;uniform vec2 key;' +
    'uniform float sim;uniform float soft;' +
    'void main(){vec4 c=texture2D(tex,uv);' +
    'float cb=-0.168736*c.r-0.331264*c.g+0.5*c.b;float cr=0.5*c.r-0.418688*c.g-0.081312*c.b;' +
    'float d=distance(vec2(cb,cr),key);float a=smoothstep(sim,sim+soft,d)*c.a;' +
    'float luma=dot(c.rgb,vec3(0.2126,0.7152,0.0722));' +
    'float w=pow(clamp((d-sim)/(soft+0.1),0.0,1.0),1.5);' +
    'vec3 rgb=mix(vec3(luma),c.rgb,w);gl_FragColor=vec4(rgb*a,a);}';

  function mediaSize(el) {
    return el.tagName === 'VIDEO' ? [el.videoWidth, el.videoHeight] : [el.naturalWidth, el.naturalHeight];
  }

  function autoKeyColor(el, w, h) {
    var n = Math.max(1, Math.min(8, Math.floor(Math.min(w, h) / 4)));
    var c = document.createElement('canvas');
    c.width = 2 * n;
    c.height = 2 * n;
    var g = c.getContext('2d', { willReadFrequently: true });
    var corners = [[0, 0], [w - n, 0], [0, h - n], [w - n, h - n]];
    corners.forEach(function (xy, i) {
      g.drawImage(el, xy[0], xy[1], n, n, (i % 2) * n, Math.floor(i / 2) * n, n, n);
    });
    var data;
    try {
      data = g.getImageData(0, 0, 2 * n, 2 * n).data;
    } catch (e) {
      throw Object.assign(new Error('not readable'), { unreadable: true });
    }
    var patches = [0, 1, 2, 3].map(function (i) {
      var ox = (i % 2) * n;
      var oy = Math.floor(i / 2) * n;
      var sum = [0, 0, 0];
      for (var y = 0; y < n; y++) {
        for (var x = 0; x < n; x++) {
          var o = ((oy + y) * 2 * n + ox + x) * 4;
          sum[0] += data[o];
          sum[1] += data[o + 1];
          sum[2] += data[o + 2];
        }
      }
      return sum.map(function (s) { return s / (n * n); });
    });
    var avg = [0, 1, 2].map(function (ch) {
      return (patches[0][ch] + patches[1][ch] + patches[2][ch] + patches[3][ch]) / 4;
    });
    var uniform = patches.every(function (p) {
      return Math.abs(p[0] - avg[0]) <= 40 && Math.abs(p[1] - avg[1]) <= 40 && Math.abs(p[2] - avg[2]) <= 40;
    });
    if (!uniform) return null;
    var r = avg[0], gr = avg[1], b = avg[2];
    if (gr > 90 && gr - r > 50 && gr - b > 50) return avg;
    if (b > 90 && b - r > 50 && b - gr > 50) return avg;
    return null;
  }

  // A video's first frame is not always drawable yet when its data is said to be loaded (a busy
  // decoder hands over an empty frame): the size and the key colour are looked for again on the
  // next few frames before the video shows as-is.
  var KEY_FRAME_TRIES = 8;

  function chromaKey(entry, el, key, tries) {
    if (tries === undefined) tries = KEY_FRAME_TRIES;
    function later() {
      if (tries <= 0 || el.tagName !== 'VIDEO' || typeof el.requestVideoFrameCallback !== 'function') return;
      el.requestVideoFrameCallback(function () {
        if (entry.removed) return;
        try {
          chromaKey(entry, el, key, tries - 1);
        } catch (e) {
          warn('chroma key failed', e);
        }
      });
    }
    var size = mediaSize(el);
    if (!size[0] || !size[1]) {
      later();
      return;
    }
    var rgb = key.color;
    if (rgb === 'auto') {
      try {
        rgb = autoKeyColor(el, size[0], size[1]);
      } catch (e) {
        if (!e.unreadable) throw e;
        warn('chroma key: media not readable, showing as-is');
        return;
      }
      if (!rgb) {
        later();
        return;
      }
    }
    var canvas = document.createElement('canvas');
    canvas.className = 'media keyed';
    canvas.width = size[0];
    canvas.height = size[1];
    var gl = canvas.getContext('webgl', {
      alpha: true, premultipliedAlpha: true, antialias: false, depth: false, stencil: false,
    });
    if (!gl) {
      warn('chroma key: WebGL unavailable, showing as-is');
      return;
    }

    var shaders = [];
    var program = null;
    var buffer = null;
    var texture = null;
    var frameReq = null;
    var released = false;

    function release() {
      if (released) return;
      released = true;
      if (frameReq) {
        if (frameReq.video) el.cancelVideoFrameCallback(frameReq.id);
        else cancelAnimationFrame(frameReq.id);
        frameReq = null;
      }
      if (texture) gl.deleteTexture(texture);
      if (buffer) gl.deleteBuffer(buffer);
      if (program) gl.deleteProgram(program);
      shaders.forEach(function (s) { gl.deleteShader(s); });
      var lose = gl.getExtension('WEBGL_lose_context');
      if (lose) lose.loseContext();
      canvas.remove();
      el.classList.remove('keyed-src');
    }

    function compile(type, src) {
      var s = gl.createShader(type);
      shaders.push(s);
      gl.shaderSource(s, src);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(s));
      return s;
    }

    try {
      program = gl.createProgram();
      gl.attachShader(program, compile(gl.VERTEX_SHADER, VERTEX_SHADER));
      gl.attachShader(program, compile(gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
      gl.linkProgram(program);
      if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program));
    } catch (e) {
      warn('chroma key shader failed', e);
      release();
      return;
    }
    gl.useProgram(program);
    buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    var loc = gl.getAttribLocation(program, 'p');
    gl.enableVertexAttribArray(loc);
    gl.vertexAttribPointer(loc, 2, gl.FLOAT, false, 0, 0);
    texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, texture);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    var r = rgb[0] / 255, g = rgb[1] / 255, b = rgb[2] / 255;
    gl.uniform2f(gl.getUniformLocation(program, 'key'),
      -0.168736 * r - 0.331264 * g + 0.5 * b, 0.5 * r - 0.418688 * g - 0.081312 * b);
    gl.uniform1f(gl.getUniformLocation(program, 'sim'), key.similarity);
    gl.uniform1f(gl.getUniformLocation(program, 'soft'), key.smoothness);
    gl.uniform1i(gl.getUniformLocation(program, 'tex'), 0);

    function draw() {
      var s = mediaSize(el);
      if (s[0] && s[1] && (s[0] !== canvas.width || s[1] !== canvas.height)) {
        canvas.width = s[0];
        canvas.height = s[1];
      }
      gl.viewport(0, 0, canvas.width, canvas.height);
      try {
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, el);
      } catch (e) {
        warn('chroma key: texture upload failed, showing as-is', e);
        release();
        return false;
      }
      gl.clearColor(0, 0, 0, 0);
      gl.clear(gl.COLOR_BUFFER_BIT);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      return true;
    }

    if (!draw()) return;
    el.insertAdjacentElement('afterend', canvas);
    el.classList.add('keyed-src');
    addRelease(entry.slot, release);
    var useFrames = el.tagName === 'VIDEO' && typeof el.requestVideoFrameCallback === 'function';
    function next() {
      if (released) return;
      if (useFrames) frameReq = { video: true, id: el.requestVideoFrameCallback(tick) };
      else frameReq = { video: false, id: requestAnimationFrame(tick) };
    }
    function tick() {
      frameReq = null;
      if (!released && draw()) next();
    }
    next();
  }

  // ---- presets ----------------------------------------------------------------------------

  var PARTICLE_PRESETS = ['confetti', 'emojiRain', 'hearts', 'fireworks'];

  function drawPreset(ctx, done) {
    var play = ctx.play;
    var v = ctx.visual;
    var dur = readDuration(v.durationMs);
    if (v.preset === 'bigText') {
      var raw = ctx.text ? ctx.text.content : typeof ctx.itemName === 'string' ? ctx.itemName : '';
      var t = raw.trim();
      if (!t) {
        done();
        return;
      }
      var entry = openSlot(play, v, done);
      entry.frame.classList.add('solo');
      var big = div('bigtext');
      big.textContent = t;
      entry.frame.appendChild(big);
      reveal(entry);
      closeAfter(entry, dur);
      return;
    }
    var known = v.preset === 'flash' || v.preset === 'screenShake' || PARTICLE_PRESETS.indexOf(v.preset) >= 0;
    if (!known) warn('unknown preset', v.preset);
    var pending = 0;
    function piece() {
      pending++;
      return once(function () {
        if (--pending === 0) done();
      });
    }
    var presetDone = known ? piece() : null;
    var captionDone = ctx.text ? piece() : null;
    if (pending === 0) {
      done();
      return;
    }
    if (captionDone) {
      var pos = oneOf(POSITIONS, v.position, 'center');
      var opts = { position: pos === 'fullscreen' ? 'bottom' : pos, animation: v.animation, scale: v.scale, x: v.x, y: v.y };
      closeAfter(captionSlot(play, opts, ctx.text, captionDone), dur);
    }
    if (!known) return;
    if (v.preset === 'flash') flash(play, v.param, dur, presetDone);
    else if (v.preset === 'screenShake') shake(play, dur, presetDone);
    else {
      startEmitter(play, v.preset, v.param, dur);
      later(play, dur, presetDone);
    }
  }

  function flash(play, param, dur, done) {
    var color = typeof param === 'string' && param.trim() !== '' && CSS.supports('color', param) ? param : 'white';
    var ms = Math.min(dur, 700);
    var el = div('flash');
    el.style.background = color;
    el.style.setProperty('--d', ms + 'ms');
    shaker.appendChild(el);
    play.nodes.push(el);
    var end = once(function () {
      removeElement(play, el);
      done();
    });
    el.addEventListener('animationend', end);
    later(play, ms + 100, end);
  }

  function shake(play, dur, done) {
    if (!play.shaking) {
      play.shaking = true;
      shakeCount++;
      shaker.classList.add('shaking');
    }
    later(play, dur, function () {
      stopShake(play);
      done();
    });
  }

  function stopShake(play) {
    if (!play.shaking) return;
    play.shaking = false;
    shakeCount = Math.max(0, shakeCount - 1);
    if (shakeCount === 0) shaker.classList.remove('shaking');
  }

  // ---- particles --------------------------------------------------------------------------

  var particles = [];
  var emitters = [];
  var sprites = new Map();
  var fxCanvas = null;
  var fxCtx = null;
  var frameId = 0;
  var lastFrame = 0;

  var CONFETTI_COLORS = ['#ff5d8f', '#ffd23f', '#3ec1d3', '#7bd389', '#ff8c42', '#a78bfa', '#fff4e0'];
  var HEART_COLORS = ['#ff5d8f', '#ff3b6b', '#ff8fab', '#e63946'];

  function rand(a, b) {
    return b > a ? a + Math.random() * (b - a) : (a + b) / 2;
  }

  function pick(list) {
    return list[Math.floor(Math.random() * list.length)];
  }

  function addParticle(props) {
    if (particles.length >= MAX_PARTICLES) return;
    var p = {
      kind: 'rect', x: 0, y: 0, vx: 0, vy: 0, g: 0, drag: 0, rot: 0, vr: 0, sway: 0,
      phase: Math.random() * Math.PI * 2, size: 10, w: 0, h: 0, color: '#fff', sprite: null,
      life: 0, max: 4, fade: false,
    };
    for (var k in props) p[k] = props[k];
    particles.push(p);
  }

  var EMITTERS = {
    confetti: {
      interval: 90, tail: 2200,
      spawn: function (em) {
        var count = em.first ? 90 : 7;
        for (var i = 0; i < count; i++) {
          addParticle({
            kind: 'rect', x: rand(0, W), y: rand(-120, -10), vx: rand(-120, 120), vy: rand(150, 380), g: 260,
            drag: 0.6, w: rand(10, 20), h: rand(6, 12), rot: rand(0, Math.PI * 2), vr: rand(-8, 8),
            sway: rand(20, 60), color: pick(CONFETTI_COLORS), max: 5,
          });
        }
      },
    },
    emojiRain: {
      interval: 130, tail: 2200,
      spawn: function (em) {
        for (var i = 0; i < 2; i++) {
          addParticle({
            kind: 'sprite', sprite: emojiSprite(em.emoji), x: rand(40, W - 40), y: -120, vy: rand(380, 650), g: 120,
            rot: rand(-0.4, 0.4), vr: rand(-1.5, 1.5), sway: rand(10, 40), size: rand(64, 110), max: 4,
          });
        }
      },
    },
    hearts: {
      interval: 110, tail: 2400,
      spawn: function () {
        for (var i = 0; i < 2; i++) {
          addParticle({
            kind: 'sprite', sprite: heartSprite(pick(HEART_COLORS)), x: rand(80, W - 80), y: H + 60,
            vy: -rand(260, 420), rot: rand(-0.3, 0.3), vr: rand(-0.6, 0.6), sway: rand(40, 90),
            size: rand(40, 90), max: rand(2.6, 3.6), fade: true,
          });
        }
      },
    },
    fireworks: {
      interval: 520, tail: 1900,
      spawn: function () {
        addParticle({
          kind: 'rocket', x: rand(260, W - 260), y: H + 10, vx: rand(-80, 80), vy: -rand(950, 1200), g: 900,
          color: 'hsl(' + Math.floor(Math.random() * 360) + ' 100% 62%)', max: 3,
        });
      },
    },
  };

  function explode(rocket) {
    for (var i = 0; i < 70; i++) {
      var angle = (i / 70) * Math.PI * 2 + rand(-0.05, 0.05);
      var speed = rand(180, 520);
      addParticle({
        kind: 'spark', x: rocket.x, y: rocket.y, vx: Math.cos(angle) * speed, vy: Math.sin(angle) * speed,
        g: 220, drag: 1.6, size: rand(4, 7), color: rocket.color, max: rand(1.1, 1.7), fade: true,
      });
    }
  }

  function emojiSprite(emoji) {
    var key = 'e:' + emoji;
    var c = sprites.get(key);
    if (c) return c;
    var font = '96px "Apple Color Emoji", "Segoe UI Emoji", "Noto Color Emoji", sans-serif';
    var probe = document.createElement('canvas').getContext('2d');
    probe.font = font;
    c = document.createElement('canvas');
    c.height = 128;
    c.width = Math.ceil(Math.max(128, probe.measureText(emoji).width + 16));
    var g = c.getContext('2d');
    g.font = font;
    g.textAlign = 'center';
    g.textBaseline = 'middle';
    g.fillText(emoji, c.width / 2, 70);
    sprites.set(key, c);
    return c;
  }

  function heartSprite(color) {
    var key = 'h:' + color;
    var c = sprites.get(key);
    if (c) return c;
    c = document.createElement('canvas');
    c.width = 128;
    c.height = 128;
    var g = c.getContext('2d');
    g.beginPath();
    g.moveTo(64, 112);
    g.bezierCurveTo(-6, 62, 26, 2, 64, 38);
    g.bezierCurveTo(102, 2, 134, 62, 64, 112);
    g.closePath();
    g.fillStyle = color;
    g.fill();
    g.lineWidth = 6;
    g.strokeStyle = '#1f1a17';
    g.stroke();
    sprites.set(key, c);
    return c;
  }

  function startEmitter(play, preset, param, dur) {
    var spec = EMITTERS[preset];
    var trimmed = typeof param === 'string' ? param.trim() : '';
    var emoji = trimmed ? Array.from(trimmed).slice(0, 8).join('') : '\ud83d\udd14';
    var t = now();
    emitters.push({ playId: play.id, spec: spec, emoji: emoji, first: true, next: t, until: t + Math.max(spec.interval, dur - spec.tail) });
    if (!fxCanvas) {
      fxCanvas = document.createElement('canvas');
      fxCanvas.className = 'fx';
      fxCanvas.width = W;
      fxCanvas.height = H;
      fxCtx = fxCanvas.getContext('2d');
      shaker.appendChild(fxCanvas);
    }
    if (!frameId) {
      lastFrame = t;
      frameId = requestAnimationFrame(frame);
    }
  }

  function removeEmitters(playId) {
    emitters = emitters.filter(function (em) { return em.playId !== playId; });
  }

  function stepParticle(p, dt) {
    p.life += dt;
    if (p.life >= p.max) return false;
    if (p.drag) {
      var f = Math.max(0, 1 - p.drag * dt);
      p.vx *= f;
      p.vy *= f;
    }
    p.vy += p.g * dt;
    p.x += p.vx * dt + (p.sway ? Math.sin(p.life * 4 + p.phase) * p.sway * dt : 0);
    p.y += p.vy * dt;
    p.rot += p.vr * dt;
    if (p.kind === 'rocket' && p.vy >= -40) {
      explode(p);
      return false;
    }
    return p.y > -220 && p.y < H + 160;
  }

  function drawParticle(g, p) {
    g.globalAlpha = p.fade ? clamp((p.max - p.life) / (p.max * 0.35), 0, 1) : 1;
    g.fillStyle = p.color;
    if (p.kind === 'rect') {
      g.save();
      g.translate(p.x, p.y);
      g.rotate(p.rot);
      g.scale(1, Math.cos(p.life * 6 + p.phase));
      g.fillRect(-p.w / 2, -p.h / 2, p.w, p.h);
      g.restore();
    } else if (p.kind === 'sprite' && p.sprite) {
      var h = p.size;
      var w = (p.sprite.width / p.sprite.height) * h;
      g.save();
      g.translate(p.x, p.y);
      g.rotate(p.rot);
      g.drawImage(p.sprite, -w / 2, -h / 2, w, h);
      g.restore();
    } else if (p.kind === 'rocket') {
      g.fillRect(p.x - 3, p.y - 3, 6, 16);
    } else if (p.kind === 'spark') {
      g.fillRect(p.x - p.size / 2, p.y - p.size / 2, p.size, p.size);
    }
  }

  function frame() {
    frameId = 0;
    var t = now();
    var dt = Math.min(0.05, Math.max(0, (t - lastFrame) / 1000));
    lastFrame = t;
    emitters = emitters.filter(function (em) {
      if (t - em.next > 500) em.next = t;
      while (em.next <= t && em.next < em.until) {
        em.spec.spawn(em);
        em.first = false;
        em.next += em.spec.interval;
      }
      return em.next < em.until;
    });
    var survivors = [];
    for (var i = 0; i < particles.length; i++) {
      if (stepParticle(particles[i], dt)) survivors.push(particles[i]);
    }
    particles = survivors;
    if (!fxCanvas) return;
    fxCtx.globalAlpha = 1;
    fxCtx.clearRect(0, 0, W, H);
    particles.forEach(function (p) { drawParticle(fxCtx, p); });
    if (particles.length === 0 && emitters.length === 0) {
      fxCanvas.remove();
      fxCanvas = null;
      fxCtx = null;
    } else {
      frameId = requestAnimationFrame(frame);
    }
  }

  // ---- text effects -----------------------------------------------------------------------

  function drawEffect(play, effect, done) {
    var entry = openSlot(play, { position: 'center', animation: 'none', scale: 1 }, done);
    entry.slot.classList.add('qbfx-slot');
    var built = Fx.buildEffect({
      style: effect.style, text: effect.text, name: effect.name, amount: effect.amount, look: effect.look,
    });
    entry.frame.appendChild(built.el);
    var card = built.el.querySelector('.qbfx-card');
    if (card) {
      entry.box.querySelectorAll(':scope > .combo-badge, :scope > .tip-line').forEach(function (el) {
        card.appendChild(el);
      });
    }
    addRelease(entry.slot, built.stop);
    reveal(entry);
    built.play();
    var ms = effect.look && effect.look.dur !== undefined
      ? Fx.normalizeLook(effect.style, effect.look).dur * 1000
      : effect.durationMs;
    closeAfter(entry, ms);
  }

  // ---- start ------------------------------------------------------------------------------

  applyStage({});
  renderBadge();
  connect();
})();
