// The tip widgets (/widget/goal, /widget/top, /widget/recent): the widget data from the app's
// widget socket drawn as the address's widget. The build inlines it into widget.html.
import { byId, fields } from './shared/page.js';

var widget = byId('widget', HTMLElement);
var kind = location.pathname.split('/').pop();
/** @type {string | null} */
var lastText = null;
/** @type {WebSocket | null} */
var socket = null;
/** @type {number | null} */
var retry = null;

/**
 * @param {string} what
 * @param {unknown} [detail]
 */
function warn(what, detail) {
  console.warn('[trune] widget: ' + what, detail === undefined ? '' : detail);
}

/**
 * @template {keyof HTMLElementTagNameMap} K
 * @param {K} tag
 * @param {string} cls
 * @param {string} [text]
 */
function el(tag, cls, text) {
  var node = document.createElement(tag);
  if (cls) node.className = cls;
  // Names and titles come from viewers: always text, never markup.
  if (text !== undefined) node.textContent = text;
  return node;
}

/**
 * @param {unknown} v
 * @returns {v is number}
 */
function isInt(v) {
  return typeof v === 'number' && isFinite(v);
}

/** @param {unknown} v */
function str(v) {
  return typeof v === 'string' ? v : '';
}

function hide() {
  widget.replaceChildren();
  widget.hidden = true;
}

// False when the data could not be formatted: the last picture stays.
/**
 * @param {unknown} json the widget data as the tip service sends it, with the app's locale added
 * @returns {boolean}
 */
function render(json) {
  if (!json || typeof json !== 'object' || Array.isArray(json)) return false;
  var data = fields(json);
  var currency = str(data.currency);
  if (!currency) {
    hide();
    return true;
  }
  var locale = str(data.locale) || navigator.language;
  /** @type {Intl.NumberFormat} */
  var format;
  try {
    format = new Intl.NumberFormat(locale, { style: 'currency', currency: currency.toUpperCase() });
  } catch (e) {
    warn('cannot format ' + currency, fields(e).message);
    return false;
  }
  var digits = format.resolvedOptions().maximumFractionDigits;
  if (digits === undefined) {
    warn('cannot format ' + currency, 'no fraction digits');
    return false;
  }
  document.documentElement.lang = locale;
  var scale = Math.pow(10, digits);
  /** @param {unknown} v an amount in minor units */
  var money = function (v) {
    return format.format((isInt(v) ? v : 0) / scale);
  };

  /** @type {HTMLElement | null} */
  var built = null;
  var goal = fields(data.goal);
  var target = goal.target;
  if (kind === 'goal' && isInt(target) && target > 0) {
    var raised = isInt(goal.raised) ? goal.raised : 0;
    var title = str(goal.title);
    built = el('section', 'sticker');
    built.appendChild(el('h1', 'goal-title', title));
    var amounts = el('div', 'amounts');
    amounts.appendChild(el('span', '', money(raised)));
    amounts.appendChild(el('span', '', money(target)));
    built.appendChild(amounts);
    var track = el('div', 'track');
    track.setAttribute('role', 'progressbar');
    track.setAttribute('aria-label', title);
    track.setAttribute('aria-valuemin', '0');
    track.setAttribute('aria-valuemax', String(target));
    track.setAttribute('aria-valuenow', String(Math.min(target, Math.max(0, raised))));
    track.setAttribute('aria-valuetext', money(raised) + ' / ' + money(target));
    var fill = el('div', 'fill');
    fill.style.width = Math.min(100, Math.max(0, (raised / target) * 100)) + '%';
    track.appendChild(fill);
    built.appendChild(track);
  } else if (kind === 'top' || kind === 'recent') {
    var given = data[kind];
    /** @type {unknown[]} */
    var entries = Array.isArray(given) ? given.slice(0, 5) : [];
    var list = el('ol', 'list');
    entries.forEach(function (value, i) {
      var entry = fields(value);
      var li = el('li', 'entry');
      if (kind === 'top') li.appendChild(el('span', 'rank', String(i + 1)));
      var name = el('div', 'name', str(entry.name) || '\u2014');
      var itemName = str(entry.itemName);
      if (kind === 'recent' && itemName) name.appendChild(el('span', 'item', itemName));
      li.appendChild(name);
      li.appendChild(el('span', 'money', money(kind === 'top' ? entry.total : entry.amount)));
      list.appendChild(li);
    });
    if (list.children.length) built = list;
  }
  if (!built) {
    hide();
    return true;
  }
  widget.replaceChildren(built);
  widget.hidden = false;
  return true;
}

function socketUrl() {
  var url = new URL('/widget/ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  var token = new URLSearchParams(location.search).get('token');
  if (token) url.searchParams.set('token', token);
  return url.href;
}

function cancelRetry() {
  if (retry !== null) clearTimeout(retry);
  retry = null;
}

function connect() {
  cancelRetry();
  /** @type {WebSocket} */
  var ws;
  try {
    ws = new WebSocket(socketUrl());
  } catch (e) {
    warn('cannot open the socket', fields(e).message);
    retry = setTimeout(connect, 3000);
    return;
  }
  socket = ws;
  // Said once: a page that says hello keeps its place against sockets that never do.
  ws.onopen = function () {
    ws.send('{"type":"hello"}');
  };
  ws.onmessage = function (ev) {
    if (typeof ev.data !== 'string' || ev.data === lastText) return;
    try {
      if (render(JSON.parse(ev.data))) lastText = ev.data;
    } catch (e) {
      warn('unreadable widget data', fields(e).message);
    }
  };
  ws.onerror = function () {
    ws.close();
  };
  ws.onclose = function () {
    if (socket !== ws) return;
    socket = null;
    cancelRetry();
    retry = setTimeout(connect, 3000);
  };
}

window.addEventListener('pagehide', function () {
  cancelRetry();
  var ws = socket;
  socket = null;
  if (ws) ws.close();
});
window.addEventListener('pageshow', function () {
  if (!socket || socket.readyState >= WebSocket.CLOSING) connect();
});

connect();
