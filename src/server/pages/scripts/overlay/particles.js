// The particle presets (confetti, emoji rain, hearts, fireworks) on one canvas over the stage,
// drawn while any emitter or particle is left, at most 300 particles at a time.
import { clamp, now } from './util.js';
import { H, W, shaker } from './stage.js';

/**
 * @typedef {object} Particle
 * @property {'rect' | 'sprite' | 'rocket' | 'spark'} kind
 * @property {number} x
 * @property {number} y
 * @property {number} vx
 * @property {number} vy
 * @property {number} g
 * @property {number} drag
 * @property {number} rot
 * @property {number} vr
 * @property {number} sway
 * @property {number} phase
 * @property {number} size
 * @property {number} w
 * @property {number} h
 * @property {string} color
 * @property {HTMLCanvasElement | null} sprite
 * @property {number} life seconds
 * @property {number} max the life it ends at
 * @property {boolean} fade
 */

/**
 * @typedef {object} EmitterSpec
 * @property {number} interval ms between spawns
 * @property {number} tail ms the last particles take to fall after the spawning stops
 * @property {(em: Emitter) => void} spawn
 */

/**
 * @typedef {object} Emitter
 * @property {string} playId
 * @property {EmitterSpec} spec
 * @property {string} emoji
 * @property {boolean} first
 * @property {number} next
 * @property {number} until
 */

var MAX_PARTICLES = 300;

/** @type {Particle[]} */
var particles = [];
/** @type {Emitter[]} */
var emitters = [];
// Drawn emoji and hearts by key, the newest MAX_SPRITES: a stream of cards with emoji of their
// own would otherwise keep a canvas for every emoji it ever rained.
var MAX_SPRITES = 32;
/** @type {Map<string, HTMLCanvasElement>} */
var sprites = new Map();

/** @param {string} key */
function keptSprite(key) {
  var c = sprites.get(key);
  if (c) {
    sprites.delete(key);
    sprites.set(key, c);
  }
  return c;
}

/**
 * @param {string} key
 * @param {HTMLCanvasElement} c
 */
function keepSprite(key, c) {
  sprites.set(key, c);
  for (var oldest of sprites.keys()) {
    if (sprites.size <= MAX_SPRITES) break;
    sprites.delete(oldest);
  }
}
/** @type {{ canvas: HTMLCanvasElement, g: CanvasRenderingContext2D } | null} */
var fx = null;
var frameId = 0;
var lastFrame = 0;

var CONFETTI_COLORS = ['#ff5d8f', '#ffd23f', '#3ec1d3', '#7bd389', '#ff8c42', '#a78bfa', '#fff4e0'];
var HEART_COLORS = ['#ff5d8f', '#ff3b6b', '#ff8fab', '#e63946'];

/**
 * @param {number} a
 * @param {number} b
 */
function rand(a, b) {
  return b > a ? a + Math.random() * (b - a) : (a + b) / 2;
}

/**
 * @template T
 * @param {T[]} list
 */
function pick(list) {
  return list[Math.floor(Math.random() * list.length)];
}

/** @param {Partial<Particle>} props */
function addParticle(props) {
  if (particles.length >= MAX_PARTICLES) return;
  /** @type {Particle} */
  var p = {
    kind: 'rect',
    x: 0,
    y: 0,
    vx: 0,
    vy: 0,
    g: 0,
    drag: 0,
    rot: 0,
    vr: 0,
    sway: 0,
    phase: Math.random() * Math.PI * 2,
    size: 10,
    w: 0,
    h: 0,
    color: '#fff',
    sprite: null,
    life: 0,
    max: 4,
    fade: false,
  };
  particles.push(Object.assign(p, props));
}

/** @typedef {'confetti' | 'emojiRain' | 'hearts' | 'fireworks'} ParticlePreset */

/** @type {Record<ParticlePreset, EmitterSpec>} */
var EMITTERS = {
  confetti: {
    interval: 90,
    tail: 2200,
    spawn: function (em) {
      var count = em.first ? 90 : 7;
      for (var i = 0; i < count; i++) {
        addParticle({
          kind: 'rect',
          x: rand(0, W),
          y: rand(-120, -10),
          vx: rand(-120, 120),
          vy: rand(150, 380),
          g: 260,
          drag: 0.6,
          w: rand(10, 20),
          h: rand(6, 12),
          rot: rand(0, Math.PI * 2),
          vr: rand(-8, 8),
          sway: rand(20, 60),
          color: pick(CONFETTI_COLORS),
          max: 5,
        });
      }
    },
  },
  emojiRain: {
    interval: 130,
    tail: 2200,
    spawn: function (em) {
      for (var i = 0; i < 2; i++) {
        addParticle({
          kind: 'sprite',
          sprite: emojiSprite(em.emoji),
          x: rand(40, W - 40),
          y: -120,
          vy: rand(380, 650),
          g: 120,
          rot: rand(-0.4, 0.4),
          vr: rand(-1.5, 1.5),
          sway: rand(10, 40),
          size: rand(64, 110),
          max: 4,
        });
      }
    },
  },
  hearts: {
    interval: 110,
    tail: 2400,
    spawn: function () {
      for (var i = 0; i < 2; i++) {
        addParticle({
          kind: 'sprite',
          sprite: heartSprite(pick(HEART_COLORS)),
          x: rand(80, W - 80),
          y: H + 60,
          vy: -rand(260, 420),
          rot: rand(-0.3, 0.3),
          vr: rand(-0.6, 0.6),
          sway: rand(40, 90),
          size: rand(40, 90),
          max: rand(2.6, 3.6),
          fade: true,
        });
      }
    },
  },
  fireworks: {
    interval: 520,
    tail: 1900,
    spawn: function () {
      addParticle({
        kind: 'rocket',
        x: rand(260, W - 260),
        y: H + 10,
        vx: rand(-80, 80),
        vy: -rand(950, 1200),
        g: 900,
        color: 'hsl(' + Math.floor(Math.random() * 360) + ' 100% 62%)',
        max: 3,
      });
    },
  },
};

/** @param {Particle} rocket */
function explode(rocket) {
  for (var i = 0; i < 70; i++) {
    var angle = (i / 70) * Math.PI * 2 + rand(-0.05, 0.05);
    var speed = rand(180, 520);
    addParticle({
      kind: 'spark',
      x: rocket.x,
      y: rocket.y,
      vx: Math.cos(angle) * speed,
      vy: Math.sin(angle) * speed,
      g: 220,
      drag: 1.6,
      size: rand(4, 7),
      color: rocket.color,
      max: rand(1.1, 1.7),
      fade: true,
    });
  }
}

/**
 * @param {HTMLCanvasElement} canvas
 * @returns {CanvasRenderingContext2D}
 */
function context2d(canvas) {
  var g = canvas.getContext('2d');
  if (!g) throw new Error('no 2D canvas');
  return g;
}

/** @param {string} emoji */
function emojiSprite(emoji) {
  var key = 'e:' + emoji;
  var c = keptSprite(key);
  if (c) return c;
  var font = '96px "Apple Color Emoji", "Segoe UI Emoji", "Noto Color Emoji", sans-serif';
  var probe = context2d(document.createElement('canvas'));
  probe.font = font;
  c = document.createElement('canvas');
  c.height = 128;
  c.width = Math.ceil(Math.max(128, probe.measureText(emoji).width + 16));
  var g = context2d(c);
  g.font = font;
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  g.fillText(emoji, c.width / 2, 70);
  keepSprite(key, c);
  return c;
}

/** @param {string} color */
function heartSprite(color) {
  var key = 'h:' + color;
  var c = keptSprite(key);
  if (c) return c;
  c = document.createElement('canvas');
  c.width = 128;
  c.height = 128;
  var g = context2d(c);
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
  keepSprite(key, c);
  return c;
}

/**
 * @param {import('./record.js').Play} play
 * @param {ParticlePreset} preset
 * @param {unknown} param the emoji of emojiRain
 * @param {number} dur
 */
export function startEmitter(play, preset, param, dur) {
  var spec = EMITTERS[preset];
  var trimmed = typeof param === 'string' ? param.trim() : '';
  var emoji = trimmed ? Array.from(trimmed).slice(0, 8).join('') : '\ud83d\udd14';
  var t = now();
  emitters.push({
    playId: play.id,
    spec: spec,
    emoji: emoji,
    first: true,
    next: t,
    until: t + Math.max(spec.interval, dur - spec.tail),
  });
  if (!fx) {
    var canvas = document.createElement('canvas');
    canvas.className = 'fx';
    canvas.width = W;
    canvas.height = H;
    fx = { canvas: canvas, g: context2d(canvas) };
    shaker.appendChild(canvas);
  }
  if (!frameId) {
    lastFrame = t;
    frameId = requestAnimationFrame(frame);
  }
}

/** @param {string} playId */
export function removeEmitters(playId) {
  emitters = emitters.filter(function (em) {
    return em.playId !== playId;
  });
}

/**
 * @param {Particle} p
 * @param {number} dt seconds
 * @returns {boolean} whether it lives on
 */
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

/**
 * @param {CanvasRenderingContext2D} g
 * @param {Particle} p
 */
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
  if (!fx) return;
  var g = fx.g;
  g.globalAlpha = 1;
  g.clearRect(0, 0, W, H);
  particles.forEach(function (p) {
    drawParticle(g, p);
  });
  if (particles.length === 0 && emitters.length === 0) {
    fx.canvas.remove();
    fx = null;
  } else {
    frameId = requestAnimationFrame(frame);
  }
}

// A stop of everything: no particle or emitter is left (the canvas goes with the next frame).
export function clearParticles() {
  particles = [];
  emitters = [];
}
