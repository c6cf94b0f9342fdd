// Text effects for tip alerts and text cards, shared by the overlay page and the look editor.
// `QuibbetFx` is the whole module as one object; the served /text-effects.js registers it as a
// global (scripts/text-effects.js). Every text it is given is inserted as text.

var STYLES = ['banner', 'shout', 'neon', 'rainbow', 'typewriter'];
var PRESETS = ['classic', 'paper', 'dark', 'neon', 'candy', 'minimal'];
var FONTS = ['baloo', 'inter', 'mono', 'marker'];
var SIZES = ['s', 'm', 'l'];
var POSITIONS = ['top', 'middle', 'bottom'];
var ANIMS = ['slide', 'pop', 'fade', 'type'];

/** @typedef {{ bg: string, fg: string, accent: string }} Colors */
/** @typedef {Colors & { font: string, size: string, pos: string, anim: string, dur: number }} StyleDefaults */

/**
 * A look with every value checked: a wrong or missing one takes its style's default.
 * @typedef {object} NormalizedLook
 * @property {string | null} preset
 * @property {string} bg
 * @property {string} fg
 * @property {string} accent
 * @property {string} font
 * @property {string} size
 * @property {string} pos
 * @property {string} anim
 * @property {number} dur seconds
 * @property {string} sound
 * @property {boolean} showName
 */

/**
 * @typedef {object} BuiltEffect
 * @property {HTMLElement} el
 * @property {() => void} play runs the entry (again)
 * @property {() => void} stop
 */

/** @type {Record<string, Colors>} */
var PRESET_COLORS = {
  classic: { bg: '#FFE14D', fg: '#1F1A17', accent: '#A52E40' },
  paper: { bg: '#FFF4E0', fg: '#1F1A17', accent: '#AC3548' },
  dark: { bg: '#181C28', fg: '#FFFFFF', accent: '#FFE14D' },
  neon: { bg: '#160D26', fg: '#F6FCFF', accent: '#F46CDF' },
  candy: { bg: '#FFD2E6', fg: '#351A45', accent: '#8A2368' },
  minimal: { bg: '#FFFFFF', fg: '#1F1A17', accent: '#534D59' },
};

/**
 * @param {string} bg
 * @param {string} fg
 * @param {string} accent
 * @param {string} font
 * @param {string} pos
 * @param {string} anim
 * @param {number} dur
 * @returns {StyleDefaults}
 */
function defaults(bg, fg, accent, font, pos, anim, dur) {
  return { bg: bg, fg: fg, accent: accent, font: font, size: 'm', pos: pos, anim: anim, dur: dur };
}

/** @type {Record<string, StyleDefaults>} */
var STYLE_DEFAULTS = {
  banner: defaults('#FFF4E0', '#1F1A17', '#E8505B', 'baloo', 'bottom', 'slide', 6),
  shout: defaults('#1F1A17', '#FFE14D', '#FFFFFF', 'marker', 'middle', 'pop', 5),
  neon: defaults('#160D26', '#F6FCFF', '#FF4FD8', 'baloo', 'middle', 'pop', 7),
  rainbow: defaults('#1F1A17', '#FFE14D', '#FFFFFF', 'baloo', 'middle', 'pop', 6),
  typewriter: defaults('#FBF7EC', '#1F1A17', '#6B625A', 'mono', 'middle', 'type', 6),
};

var HEX = /^#[0-9a-fA-F]{6}$/;
var SOUND = /^(style|none|card:[A-Za-z0-9_-]+)$/;
var TYPE_DELAY_MS = 300;
var TYPE_STEP_MS = 60;

/**
 * @param {string[]} list
 * @param {unknown} value
 * @returns {value is string}
 */
function has(list, value) {
  return typeof value === 'string' && list.indexOf(value) >= 0;
}

/**
 * @param {unknown} style
 * @param {unknown} look
 * @returns {NormalizedLook}
 */
function normalizeLook(style, look) {
  var s = has(STYLES, style) ? style : 'banner';
  var d = STYLE_DEFAULTS[s];
  /** @type {Record<string, unknown>} */
  var raw = look !== null && typeof look === 'object' ? /** @type {Record<string, unknown>} */ (look) : {};
  var preset = has(PRESETS, raw.preset) ? raw.preset : null;
  var colors = preset ? PRESET_COLORS[preset] : d;
  /** @param {keyof Colors} key */
  function color(key) {
    var v = raw[key];
    return typeof v === 'string' && HEX.test(v) ? v : colors[key];
  }
  /**
   * @param {'font' | 'size' | 'pos' | 'anim'} key
   * @param {string[]} list
   */
  function word(key, list) {
    var v = raw[key];
    return has(list, v) ? v : d[key];
  }
  var dur = raw.dur;
  return {
    preset: preset,
    bg: color('bg'),
    fg: color('fg'),
    accent: color('accent'),
    font: word('font', FONTS),
    size: word('size', SIZES),
    pos: word('pos', POSITIONS),
    anim: word('anim', ANIMS),
    dur: typeof dur === 'number' && Number.isInteger(dur) && dur >= 3 && dur <= 15 ? dur : d.dur,
    sound: typeof raw.sound === 'string' && SOUND.test(raw.sound) ? raw.sound : 'style',
    showName: typeof raw.showName === 'boolean' ? raw.showName : true,
  };
}

function reducedMotion() {
  try {
    return !!(globalThis.matchMedia && globalThis.matchMedia('(prefers-reduced-motion: reduce)').matches);
  } catch (e) {
    return false;
  }
}

/** @param {string} className */
function div(className) {
  var el = document.createElement('div');
  el.className = className;
  return el;
}

/**
 * @param {string | null} className
 * @param {string} text
 */
function span(className, text) {
  var el = document.createElement('span');
  if (className) el.className = className;
  el.textContent = text;
  return el;
}

/**
 * @param {unknown} effect style, text, name, amount and look, each checked
 * @returns {BuiltEffect}
 */
function buildEffect(effect) {
  /** @type {Record<string, unknown>} */
  var fx = effect !== null && typeof effect === 'object' ? /** @type {Record<string, unknown>} */ (effect) : {};
  var style = has(STYLES, fx.style) ? fx.style : 'banner';
  var look = normalizeLook(style, fx.look);
  var text = typeof fx.text === 'string' ? fx.text : '';
  var chars = Array.from(text);

  var root = div('qbfx');
  root.dataset.style = style;
  root.dataset.font = look.font;
  root.dataset.size = look.size;
  root.dataset.pos = look.pos;
  root.dataset.anim = look.anim;
  if (look.preset) root.dataset.preset = look.preset;
  if (fx.look !== null && fx.look !== undefined) root.dataset.custom = '';
  root.style.setProperty('--look-bg', look.bg);
  root.style.setProperty('--look-fg', look.fg);
  root.style.setProperty('--look-accent', look.accent);

  var card = div('qbfx-card');
  var textEl = div('qbfx-text');
  var who = div('qbfx-who');

  function fillText() {
    textEl.textContent = '';
    if (style === 'rainbow') {
      chars.forEach(function (c, i) {
        var letter = span(null, c);
        letter.style.setProperty('--i', String(i));
        textEl.appendChild(letter);
      });
    } else {
      textEl.textContent = text;
    }
  }
  fillText();

  var parts = [];
  var name = typeof fx.name === 'string' ? fx.name : '';
  var amount = typeof fx.amount === 'string' ? fx.amount : '';
  if (look.showName && name) parts.push(name);
  if (amount) parts.push(amount);
  who.textContent = parts.join(' \u00b7 ');
  who.hidden = parts.length === 0;

  if (style === 'banner') {
    card.appendChild(who);
    card.appendChild(textEl);
  } else {
    card.appendChild(textEl);
    card.appendChild(who);
  }
  root.appendChild(card);

  /** @type {number | null} */
  var timer = null;

  function stop() {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    root.classList.remove('qbfx-enter');
  }

  function type() {
    var typed = 0;
    textEl.textContent = '';
    var done = span('qbfx-typed', '');
    var caret = span('qbfx-caret', '');
    var rest = span('qbfx-rest', text);
    textEl.appendChild(done);
    textEl.appendChild(caret);
    textEl.appendChild(rest);
    function step() {
      typed += 1;
      done.textContent = chars.slice(0, typed).join('');
      rest.textContent = chars.slice(typed).join('');
      timer = typed < chars.length ? setTimeout(step, TYPE_STEP_MS) : null;
    }
    timer = chars.length > 0 ? setTimeout(step, TYPE_DELAY_MS) : null;
  }

  function play() {
    stop();
    void root.offsetWidth; // a fresh layout lets a restarted entry animation run again
    root.classList.add('qbfx-enter');
    if ((look.anim === 'type' || style === 'typewriter') && !reducedMotion()) {
      type();
    } else {
      fillText();
    }
  }

  return { el: root, play: play, stop: stop };
}

/**
 * A 1920-wide stage scaled into `container`, showing one effect at a time.
 * @param {Element} container
 * @param {{ backdrop?: boolean }} [options]
 */
function mountStage(container, options) {
  var opts = options || {};
  var stage = div(opts.backdrop === false ? 'qbfx-stage' : 'qbfx-stage qbfx-backdrop');
  var canvas = div('qbfx-canvas');
  stage.appendChild(canvas);
  container.appendChild(stage);
  /** @type {BuiltEffect | null} */
  var current = null;

  function rescale() {
    var w = stage.clientWidth;
    canvas.style.transform = 'scale(' + (w > 0 ? w / 1920 : 0) + ')';
  }
  rescale();
  var observer = typeof ResizeObserver === 'function' ? new ResizeObserver(rescale) : null;
  if (observer) observer.observe(stage);

  function clear() {
    if (current) current.stop();
    current = null;
    canvas.textContent = '';
  }

  return {
    /** @param {unknown} effect */
    show: function (effect) {
      clear();
      current = buildEffect(effect);
      canvas.appendChild(current.el);
      current.play();
    },
    clear: clear,
    destroy: function () {
      clear();
      if (observer) observer.disconnect();
      stage.remove();
    },
  };
}

/** @param {string} hex */
function luminance(hex) {
  var n = parseInt(String(hex).slice(1), 16);
  var rgb = [(n >> 16) & 255, (n >> 8) & 255, n & 255].map(function (v) {
    var c = v / 255;
    return c <= 0.04045 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
}

/**
 * @param {string} a
 * @param {string} b
 */
function contrast(a, b) {
  var la = luminance(a);
  var lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** @param {{ fg: string, bg: string }} look */
function lowContrast(look) {
  return contrast(look.fg, look.bg) < 4.5;
}

export var QuibbetFx = {
  STYLES: STYLES,
  PRESETS: PRESETS,
  FONTS: FONTS,
  SIZES: SIZES,
  POSITIONS: POSITIONS,
  ANIMS: ANIMS,
  PRESET_COLORS: PRESET_COLORS,
  STYLE_DEFAULTS: STYLE_DEFAULTS,
  normalizeLook: normalizeLook,
  buildEffect: buildEffect,
  mountStage: mountStage,
  contrast: contrast,
  lowContrast: lowContrast,
};
