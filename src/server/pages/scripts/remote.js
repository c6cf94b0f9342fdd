// The phone remote (/remote): the library as buttons that play through the local API, a search
// and the stop button. The build inlines it into remote.html.
import { byId, fields } from './shared/page.js';

/**
 * A card as /api/items lists it; each value is still checked where it is read.
 * @typedef {object} ApiItem
 * @property {unknown} id
 * @property {unknown} name
 * @property {unknown} emoji
 * @property {unknown} color
 * @property {unknown} tags
 */

var KEY = 'quibbet.remoteToken';
var COLORS = ['yellow', 'pink', 'sky', 'tan', 'orange', 'mint'];
var grid = byId('grid', HTMLElement);
var search = byId('search', HTMLInputElement);
var message = byId('message', HTMLElement);
// Always in the page, never hidden: a screen reader tells what lands here (a play's outcome, a failure).
var said = byId('said', HTMLElement);
/** @type {ApiItem[]} */
var cards = [];
/** @type {WeakMap<HTMLElement, number>} */
var flashTimers = new WeakMap();
var token = '';

// The token moves from the address into storage, so it stays out of the address bar and the
// history while a reload or a home-screen launch still works.
(function takeToken() {
  var params = new URLSearchParams(location.search);
  var given = params.get('token');
  if (given !== null) {
    token = given;
    try {
      localStorage.setItem(KEY, given);
    } catch (e) {
      /* private browsing: memory only */
    }
    params.delete('token');
    var rest = params.toString();
    history.replaceState(null, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
  } else {
    try {
      token = localStorage.getItem(KEY) || '';
    } catch (e) {
      token = '';
    }
  }
})();

// `spoken`: what the screen reader is told instead, when the shown words need their card.
/** @param {string} [text] @param {string} [spoken] */
function showMessage(text, spoken) {
  message.textContent = text || '';
  message.hidden = !text;
  if (text) say(spoken || text);
}

/** @param {string} text */
function say(text) {
  // The same words twice in a row are still told: the region changes once more in between.
  said.textContent = said.textContent === text ? text + '\u00A0' : text;
}

/** @param {unknown} e */
function errorText(e) {
  var text = fields(e).message;
  return text ? String(text) : String(e);
}

/**
 * @param {string} method
 * @param {string} path
 * @returns {Promise<unknown>} the answer's JSON, {} when it is not an object
 */
function request(method, path) {
  return fetch(path, {
    method: method,
    cache: 'no-store',
    headers: { 'X-Trune-Token': token, 'X-Trune-Remote': '1' },
  }).then(function (res) {
    return res.text().then(function (body) {
      /** @type {unknown} */
      var data;
      try {
        data = JSON.parse(body);
      } catch (e) {
        data = {};
      }
      if (data === null || typeof data !== 'object') data = {};
      var error = fields(data).error;
      if (!res.ok) {
        var text = typeof error === 'string' && error ? error : res.status + ' ' + res.statusText;
        throw Object.assign(new Error(text), { status: res.status });
      }
      return data;
    });
  });
}

/** @param {unknown} v */
function str(v) {
  return typeof v === 'string' ? v : '';
}

/**
 * @param {HTMLElement} button
 * @param {HTMLElement} overlay the button's flash
 * @param {string} word
 * @param {string} cls
 */
function flash(button, overlay, word, cls) {
  overlay.textContent = word;
  overlay.className = 'flash ' + cls;
  button.classList.add('flashing');
  clearTimeout(flashTimers.get(button));
  flashTimers.set(
    button,
    setTimeout(function () {
      button.classList.remove('flashing');
    }, 1100),
  );
}

/** @param {string} word */
function outcomeClass(word) {
  if (word === 'played') return 'ok';
  if (word === 'queued' || word === 'cooldown') return 'wait';
  return 'bad';
}

/**
 * @param {ApiItem} card
 * @param {HTMLElement} button
 * @param {HTMLElement} overlay the button's flash
 */
function play(card, button, overlay) {
  request('POST', '/api/play/' + encodeURIComponent(String(card.id))).then(
    function (data) {
      var word = str(fields(data).outcome) || 'error';
      flash(button, overlay, word, outcomeClass(word));
      say(str(card.name) + ': ' + word);
    },
    function (e) {
      flash(button, overlay, 'error', 'bad');
      showMessage(errorText(e), str(card.name) + ': ' + errorText(e));
    },
  );
}

/**
 * @param {ApiItem} card
 * @param {string} q lower case
 */
function matches(card, q) {
  if (!q) return true;
  if (str(card.name).toLowerCase().indexOf(q) !== -1) return true;
  var tags = Array.isArray(card.tags) ? card.tags : [];
  return tags.some(function (t) {
    return str(t).toLowerCase().indexOf(q) !== -1;
  });
}

function render() {
  var raw = search.value.trim();
  var q = raw.toLowerCase();
  var shown = cards.filter(function (c) {
    return matches(c, q);
  });
  var buttons = shown.map(function (card) {
    var button = document.createElement('button');
    button.type = 'button';
    var color = typeof card.color === 'string' && COLORS.indexOf(card.color) !== -1 ? card.color : 'yellow';
    button.className = 'item ' + color;
    button.dataset.id = str(card.id);
    // Card names may come from the internet: text only.
    var emoji = document.createElement('span');
    emoji.className = 'emoji';
    emoji.textContent = str(card.emoji) || '\uD83D\uDD0A';
    var name = document.createElement('span');
    name.className = 'name';
    name.textContent = str(card.name);
    var overlay = document.createElement('span');
    overlay.className = 'flash';
    button.append(emoji, name, overlay);
    button.addEventListener('click', function () {
      play(card, button, overlay);
    });
    return button;
  });
  grid.replaceChildren.apply(grid, buttons);
  if (!cards.length) showMessage('No memes in the library yet.');
  else if (!shown.length) showMessage('Nothing matches \u201C' + raw + '\u201D.');
  else showMessage('');
}

// A list refused while the server is busy with other large answers (503) is asked for again,
// a little later each time, before the page says it cannot reach the app.
var RETRY_MS = [500, 1000, 2000, 4000, 8000];

/** @param {number} [attempt] */
function load(attempt) {
  var tried = typeof attempt === 'number' ? attempt : 0;
  return request('GET', '/api/items').then(
    function (data) {
      cards = Array.isArray(data)
        ? data.filter(function (c) {
            return c && typeof c === 'object';
          })
        : [];
      render();
    },
    function (e) {
      if (fields(e).status === 503 && tried < RETRY_MS.length) {
        setTimeout(function () {
          load(tried + 1);
        }, RETRY_MS[tried]);
        return;
      }
      showMessage("Can't reach Quibbet: " + errorText(e));
    },
  );
}

search.addEventListener('input', render);
byId('stop', HTMLButtonElement).addEventListener('click', function () {
  request('POST', '/api/stop').catch(function (e) {
    showMessage(errorText(e));
  });
});
document.addEventListener('visibilitychange', function () {
  if (document.visibilityState === 'visible') load();
});
setInterval(function () {
  load();
}, 30000);
load();
