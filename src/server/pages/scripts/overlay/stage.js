// The stage: its size from the address (w and h, else 1920 x 1080), the page's fixed elements,
// and the scale that fits the stage into the window.
import { div, isNum } from './util.js';
import { byId } from '../shared/page.js';

var SITE_HOST = 'trune.app';

var params = new URLSearchParams(location.search);

/**
 * @param {string} name
 * @param {number} fallback
 */
function sizeParam(name, fallback) {
  var raw = params.get(name);
  if (raw === null || raw.trim() === '') return fallback;
  var v = Math.round(Number(raw));
  return isNum(v) && v >= 100 && v <= 8192 ? v : fallback;
}

export var W = sizeParam('w', 1920);
export var H = sizeParam('h', 1080);
export var debug = params.get('debug') === '1';
export var token = params.get('token');

export var stage = byId('stage', HTMLElement);
export var shaker = byId('shaker', HTMLElement);
export var layers = byId('layers', HTMLElement);
export var badge = byId('badge', HTMLElement);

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

export var credit = div('credit');
credit.hidden = true;
credit.textContent = 'sounds by Quibbet \u00b7 ' + SITE_HOST;
stage.insertBefore(credit, stage.firstChild);
