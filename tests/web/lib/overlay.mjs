import { playMessage } from './fake-app.mjs';
import { limit, pollUntil } from './time.mjs';

// Opens the overlay page in a fresh tab and keeps its own console warnings and its page errors.
// With a test context t, the page is closed when that test ends, pass or fail.
export async function openOverlay(context, app, { query = '', clock = false, init = [], waitHello = true, t = null } = {}) {
  let page;
  if (clock) {
    const own = await context.browser().newContext({ viewport: { width: 1280, height: 720 } });
    page = await own.newPage();
    if (t) t.after(() => own.close());
  } else {
    page = await context.newPage();
    if (t) t.after(() => page.close());
  }
  const warnings = [];
  const errors = [];
  page.on('console', (m) => {
    if (m.type() === 'warning' && m.text().startsWith('[trune]')) warnings.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => {
    errors.push('dialog: ' + d.message());
    d.dismiss().catch(() => {});
  });
  for (const script of init) await page.addInitScript(script);
  if (clock) {
    // Page time stands still from the start, however long the steps before the page take;
    // only a test moves it.
    await page.clock.pauseAt(new Date('2030-01-01T00:00:00Z'));
  }
  const hellos = app.replies.filter((r) => r.msg.type === 'hello').length;
  await page.goto(app.overlayUrl(query));
  if (waitHello) {
    await app.waitFor((rs) => rs.filter((r) => r.msg.type === 'hello').length > hellos, undefined, 'hello');
    // The stage answer to that hello has been applied once the page has read it back.
    await until(page, () => document.getElementById('stage').style.getPropertyValue('--mx') !== '');
  }
  return { page, warnings, errors };
}

// Keeps WebGL drawing buffers readable after compositing, so tests can sample keyed pixels.
export const PRESERVE_WEBGL = () => {
  const get = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, attrs) {
    if (type === 'webgl') attrs = Object.assign({}, attrs, { preserveDrawingBuffer: true });
    return get.call(this, type, attrs);
  };
};

// Records every text drawn onto 2D canvases (emoji sprites).
export const RECORD_CANVAS_TEXT = () => {
  window.__drawnText = [];
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
    window.__drawnText.push(String(text));
    return fill.call(this, text, ...rest);
  };
};

// A seeded Math.random, so placement and particles repeat from run to run.
export const SEEDED_RANDOM = () => {
  let s = 12345;
  Math.random = () => ((s = (s * 1103515245 + 12345) >>> 0) / 2 ** 32);
};

// Polls a page condition from Node (the page's own timers may be frozen by a fake clock).
export async function until(page, fn, arg, { timeout = 10000, what = String(fn) } = {}) {
  await pollUntil(what, () => page.evaluate(fn, arg), { ms: timeout });
}

// Waits until the page has handled every message sent before: messages are handled in order, and
// an empty play (no card id, so no combo count) is answered "ended" at once.
let syncs = 0;
export async function sync(app) {
  const id = 'sync-' + ++syncs;
  app.broadcast(playMessage(id, { itemId: '' }));
  await app.waitForReply(id, 'ended');
}

// Console messages reach the test on their own channel, so a warning may arrive a little after the
// replies of the same step: waits (bounded) until `count` warnings start with `prefix`.
export async function warned(warnings, prefix, count = 1, timeout = 5000) {
  const n = () => warnings.filter((w) => w.startsWith('[trune] ' + prefix)).length;
  // Fewer than `count` is the caller's to judge: it compares the count.
  await pollUntil('warnings', () => n() >= count, { ms: timeout }).catch(() => {});
  return n();
}

// Watches the page from now on for states in turn: each probe runs in the page at once and after
// every DOM change until it returns something truthy, then the next one. Resolves with each
// probe's first value and the page time it was seen. A state that lasts only as long as a CSS
// animation or a real-time timer is caught however late the test gets to look.
export async function watch(page, ...probes) {
  const key = await page.evaluate(`(() => {
    const probes = [${probes.map(String).join(',')}];
    const key = '__watch' + (window.__watches = (window.__watches || 0) + 1);
    const seen = [];
    let done;
    window[key] = new Promise((resolve) => (done = resolve));
    const observer = new MutationObserver(() => check());
    const check = () => {
      while (seen.length < probes.length) {
        const value = probes[seen.length]();
        if (!value) return;
        seen.push({ value, at: performance.now() });
      }
      observer.disconnect();
      done(seen);
    };
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    check();
    return key;
  })()`);
  return {
    seen: (timeout = 10000) => {
      let timer;
      const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error('timed out watching for ' + probes.map(String).join(' then '))), limit(timeout));
      });
      return Promise.race([page.evaluate((k) => window[k], key), late]).finally(() => clearTimeout(timer));
    },
  };
}
