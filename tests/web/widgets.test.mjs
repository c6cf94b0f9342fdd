// The widget pages served by the real server: they draw the data the widget socket sends, as
// text, and redraw when it changes; a fresh page keeps a place against a program on this machine
// holding every widget place, reopening each one the moment it is cut (bounded: it stops at the
// end of its case).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { WebSocket } from 'ws';
import { launch, artefactDir } from './lib/browser.mjs';
import { until } from './lib/overlay.mjs';
import { pollUntil } from './lib/time.mjs';
import { WidgetsHarness, missing } from './widgets-harness.mjs';

let browser;
let harness;
before(async () => {
  if (missing) throw new Error(missing);
  browser = await launch();
  harness = await new WidgetsHarness().start();
});
after(async () => {
  await harness?.stop();
  await browser?.close();
});

const XSS = '<img src=x onerror="window.pwned=1">';
const DATA = {
  currency: 'eur',
  locale: 'de-DE',
  goal: { title: 'New mic ' + XSS, raised: 12345, target: 20000 },
  top: [1, 2, 3, 4, 5, 6, 7].map((i) => ({ name: i === 1 ? XSS : 'fan' + i, total: 1000 - i })),
  recent: [
    { name: '', amount: 500, itemName: 'Airhorn' },
    { name: 'ann', amount: 250 },
  ],
};

async function open(kind) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${harness.origin}/widget/${kind}`);
  return { page, errors };
}

const euro = (v) => new Intl.NumberFormat('de-DE', { style: 'currency', currency: 'EUR' }).format(v);

test('the goal, top and recent pages draw the data as text and follow changes', async (t) => {
  const goal = await open('goal');
  const top = await open('top');
  const recent = await open('recent');
  t.after(() => Promise.all([goal.page.close(), top.page.close(), recent.page.close()]));
  // Before any data the server sends {}: nothing is shown.
  for (const { page } of [goal, top, recent]) {
    await until(page, () => document.getElementById('widget').hidden === true);
  }

  harness.publish(DATA);
  await until(goal.page, () => !document.getElementById('widget').hidden);
  const g = await goal.page.evaluate(() => {
    const track = document.querySelector('.track');
    return {
      title: document.querySelector('.goal-title').textContent,
      amounts: [...document.querySelectorAll('.amounts span')].map((s) => s.textContent),
      now: track.getAttribute('aria-valuenow'),
      max: track.getAttribute('aria-valuemax'),
      text: track.getAttribute('aria-valuetext'),
      width: document.querySelector('.fill').style.width,
      lang: document.documentElement.lang,
      imgs: document.querySelectorAll('img').length,
    };
  });
  assert.equal(g.title, 'New mic ' + XSS);
  assert.deepEqual(g.amounts, [euro(123.45), euro(200)]);
  assert.equal(g.now, '12345');
  assert.equal(g.max, '20000');
  assert.equal(g.text, `${euro(123.45)} / ${euro(200)}`);
  assert.equal(parseFloat(g.width), 61.725);
  assert.equal(g.lang, 'de-DE');
  assert.equal(g.imgs, 0);

  await until(top.page, () => document.querySelectorAll('.entry').length === 5);
  const tops = await top.page.evaluate(() =>
    [...document.querySelectorAll('.entry')].map((e) => [e.querySelector('.rank').textContent,
      e.querySelector('.name').textContent, e.querySelector('.money').textContent]));
  assert.deepEqual(tops.map((e) => e[0]), ['1', '2', '3', '4', '5']);
  assert.equal(tops[0][1], XSS);
  assert.equal(tops[1][2], euro(9.98));
  assert.equal(await top.page.evaluate(() => document.querySelectorAll('img').length), 0);

  await until(recent.page, () => document.querySelectorAll('.entry').length === 2);
  const rec = await recent.page.evaluate(() =>
    [...document.querySelectorAll('.entry')].map((e) => ({
      name: e.querySelector('.name').firstChild.textContent,
      item: e.querySelector('.item')?.textContent ?? null,
      money: e.querySelector('.money').textContent,
      rank: !!e.querySelector('.rank'),
    })));
  assert.deepEqual(rec, [
    { name: '\u2014', item: 'Airhorn', money: euro(5), rank: false },
    { name: 'ann', item: null, money: euro(2.5), rank: false },
  ]);
  await goal.page.screenshot({ path: path.join(artefactDir(), 'widget-goal.png') });

  // A change reaches every open page; a goal above its target fills the bar and reports the target.
  harness.publish({ ...DATA, currency: 'jpy', locale: 'en-US', goal: { title: 'Done', raised: 900, target: 500 } });
  await until(goal.page, () => document.querySelector('.goal-title')?.textContent === 'Done');
  const done = await goal.page.evaluate(() => ({
    width: document.querySelector('.fill').style.width,
    now: document.querySelector('.track').getAttribute('aria-valuenow'),
    raised: document.querySelector('.amounts span').textContent,
  }));
  assert.deepEqual(done, { width: '100%', now: '500', raised: '\u00A5900' });

  // An unknown currency keeps the last picture; no currency hides the widget.
  harness.publish({ ...DATA, currency: 'notacode' });
  harness.publish({ goal: DATA.goal });
  await until(goal.page, () => document.getElementById('widget').hidden === true);
  for (const { errors } of [goal, top, recent]) assert.deepEqual(errors, []);
  assert.equal(await top.page.evaluate(() => window.pwned), undefined);
});

test('a page whose socket dropped reconnects and draws the current data', async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  harness.publish({ ...DATA, goal: { title: 'Again', raised: 1, target: 2 } });
  await page.goto(`${harness.origin}/widget/goal`);
  await until(page, () => document.querySelector('.goal-title')?.textContent === 'Again');
  // The page says nothing on its socket but its hello, once per socket.
  const sent = [];
  page.on('websocket', (ws) => ws.on('framesent', (f) => sent.push(f.payload)));
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
  await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pageshow')));
  harness.publish({ ...DATA, goal: { title: 'Later', raised: 1, target: 2 } });
  await until(page, () => document.querySelector('.goal-title')?.textContent === 'Later');
  assert.deepEqual(sent, ['{"type":"hello"}']);
});

const MAX_WIDGETS = 32; // the server's widget places (`max_widget_clients`)

// `count` widget sockets, each opened again at once when the server cuts or refuses it, up to
// `limit` reopens in all.
function holdingProgram(t, port, count, limit = 5000) {
  let running = true;
  const state = { open: 0, reopened: 0 };
  const sockets = new Set();
  const one = () => {
    if (!running) return;
    const ws = new WebSocket(`ws://127.0.0.1:${port}/widget/ws`);
    sockets.add(ws);
    ws.on('open', () => state.open++);
    ws.on('error', () => {});
    ws.on('close', () => {
      sockets.delete(ws);
      state.open = Math.max(0, state.open - 1);
      if (running && state.reopened < limit) {
        state.reopened++;
        setTimeout(one, 10);
      }
    });
  };
  for (let i = 0; i < count; i++) one();
  t.after(() => {
    running = false;
    sockets.forEach((ws) => ws.terminate());
  });
  return state;
}

test('a fresh widget page keeps a place against a program holding and reopening every one', async (t) => {
  const program = holdingProgram(t, harness.port, MAX_WIDGETS);
  await pollUntil('the program holds every place', () => program.open === MAX_WIDGETS);

  const page = await browser.context.newPage();
  t.after(() => page.close());
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    // A try refused while the program's sockets are within their first second is retried by
    // the page; a socket cut once open is what the case refuses.
    window.cutOnceOpen = 0;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        let opened = false;
        this.addEventListener('open', () => {
          opened = true;
          window.socketOpen = true;
          window.openedAt ??= Date.now();
        });
        this.addEventListener('close', () => {
          if (opened) window.cutOnceOpen++;
          window.socketOpen = false;
        });
      }
    };
  });
  await page.goto(`${harness.origin}/widget/goal`);
  await until(page, () => window.socketOpen === true, undefined, { timeout: 20000 });
  harness.publish({ currency: 'eur', locale: 'en-US', goal: { title: 'First', raised: 100, target: 1000 } });
  await until(page, () => document.querySelector('.goal-title')?.textContent === 'First');

  // The program goes on reopening what it lost while the page's grace of a few seconds runs
  // out; then it still has its place.
  const reopenedBefore = program.reopened;
  await until(page, () => Date.now() - window.openedAt > 4000, undefined, { timeout: 20000 });
  harness.publish({ currency: 'eur', locale: 'en-US', goal: { title: 'Second', raised: 200, target: 1000 } });
  await until(page, () => document.querySelector('.goal-title')?.textContent === 'Second');
  assert.equal(await page.evaluate(() => window.cutOnceOpen), 0, 'the page was never cut');
  assert.equal(await page.evaluate(() => window.socketOpen), true);
  t.diagnostic(`the program reopened ${program.reopened - reopenedBefore} times after the page loaded`);
});
