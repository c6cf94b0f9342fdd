// The tip widgets (/widget/goal, /widget/top, /widget/recent): the widget data from the app's
// widget socket drawn as the address's widget. The build inlines it into widget.html.

var widget = document.getElementById('widget');
var kind = location.pathname.split('/').pop();
var lastText = null;
var socket = null;
var retry = null;

function warn(what, detail) {
  console.warn('[trune] widget: ' + what, detail === undefined ? '' : detail);
}

function el(tag, cls, text) {
  var node = document.createElement(tag);
  if (cls) node.className = cls;
  // Names and titles come from viewers: always text, never markup.
  if (text !== undefined) node.textContent = text;
  return node;
}

function isInt(v) {
  return typeof v === 'number' && isFinite(v);
}

function str(v) {
  return typeof v === 'string' ? v : '';
}

function hide() {
  widget.replaceChildren();
  widget.hidden = true;
}

// False when the data could not be formatted: the last picture stays.
function render(data) {
  if (!data || typeof data !== 'object' || Array.isArray(data)) return false;
  var currency = str(data.currency);
  if (!currency) {
    hide();
    return true;
  }
  var locale = str(data.locale) || navigator.language;
  var format;
  try {
    format = new Intl.NumberFormat(locale, { style: 'currency', currency: currency.toUpperCase() });
  } catch (e) {
    warn('cannot format ' + currency, e && e.message);
    return false;
  }
  document.documentElement.lang = locale;
  var scale = Math.pow(10, format.resolvedOptions().maximumFractionDigits);
  var money = function (v) { return format.format((isInt(v) ? v : 0) / scale); };

  var built = null;
  var goal = data.goal;
  if (kind === 'goal' && goal && typeof goal === 'object' && isInt(goal.target) && goal.target > 0) {
    var raised = isInt(goal.raised) ? goal.raised : 0;
    var title = str(goal.title);
    built = el('section', 'sticker');
    built.appendChild(el('h1', 'goal-title', title));
    var amounts = el('div', 'amounts');
    amounts.appendChild(el('span', '', money(raised)));
    amounts.appendChild(el('span', '', money(goal.target)));
    built.appendChild(amounts);
    var track = el('div', 'track');
    track.setAttribute('role', 'progressbar');
    track.setAttribute('aria-label', title);
    track.setAttribute('aria-valuemin', '0');
    track.setAttribute('aria-valuemax', String(goal.target));
    track.setAttribute('aria-valuenow', String(Math.min(goal.target, Math.max(0, raised))));
    track.setAttribute('aria-valuetext', money(raised) + ' / ' + money(goal.target));
    var fill = el('div', 'fill');
    fill.style.width = Math.min(100, Math.max(0, raised / goal.target * 100)) + '%';
    track.appendChild(fill);
    built.appendChild(track);
  } else if (kind === 'top' || kind === 'recent') {
    var entries = Array.isArray(data[kind]) ? data[kind].slice(0, 5) : [];
    var list = el('ol', 'list');
    entries.forEach(function (entry, i) {
      if (!entry || typeof entry !== 'object') entry = {};
      var li = el('li', 'entry');
      if (kind === 'top') li.appendChild(el('span', 'rank', String(i + 1)));
      var name = el('div', 'name', str(entry.name) || '\u2014');
      if (kind === 'recent' && str(entry.itemName)) name.appendChild(el('span', 'item', entry.itemName));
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
  var ws;
  try {
    ws = new WebSocket(socketUrl());
  } catch (e) {
    warn('cannot open the socket', e && e.message);
    retry = setTimeout(connect, 3000);
    return;
  }
  socket = ws;
  ws.onmessage = function (ev) {
    if (typeof ev.data !== 'string' || ev.data === lastText) return;
    try {
      if (render(JSON.parse(ev.data))) lastText = ev.data;
    } catch (e) {
      warn('unreadable widget data', e && e.message);
    }
  };
  ws.onerror = function () { ws.close(); };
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
