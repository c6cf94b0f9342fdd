// The overlay page's document, stage size, socket conversation, back-off, badge and stage settings,
// against a fake app on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PAGES_DIR } from './lib/pages.mjs';
import { launch } from './lib/browser.mjs';
import { pollUntil } from './lib/time.mjs';
import { startFakeApp, FakeApp, DEFAULT_STAGE } from './lib/fake-app.mjs';
import { openOverlay, until, sync, warned } from './lib/overlay.mjs';

let browser;
let app;
before(async () => {
  browser = await launch();
  app = await startFakeApp({ tipUrl: 'https://tips.example/me' });
});
after(async () => {
  await app?.stop();
  await browser?.close();
});

test('document structure, scripts in order and stage size from the address', async (t) => {
  const cases = [
    ['', 1920, 1080],
    ['w=99&h=5000', 1920, 5000],
    ['w=1080.4&h=1920', 1080, 1920],
    ['w=8193&h=abc', 1920, 1080],
    ['w=100&h=8192', 100, 8192],
  ];
  for (const [query, w, h] of cases) {
    const { page, errors } = await openOverlay(browser.context, app, { t, query });
    const got = await page.evaluate(() => {
      const s = document.getElementById('stage');
      return {
        w: s.style.width, h: s.style.height, maxW: s.style.getPropertyValue('--max-w'), title: document.title,
        scripts: [...document.scripts].map((x) => x.getAttribute('src')),
        sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map((x) => x.getAttribute('href')),
        tree: [...s.children].map((c) => c.id || c.className),
        layersParent: document.getElementById('layers').parentElement.id,
        transform: s.style.transform,
      };
    });
    assert.deepEqual([got.w, got.h], [w + 'px', h + 'px'], query);
    assert.equal(got.maxW, Math.round(w * 0.9) + 'px');
    assert.equal(got.title, 'Quibbet Overlay');
    assert.deepEqual(got.scripts, ['/text-effects.js', '/qr.js', '/overlay.js']);
    assert.deepEqual(got.sheets, ['/overlay.css', '/text-effects.css']);
    assert.deepEqual(got.tree, ['credit', 'shaker', 'badge', 'tip-chip']);
    assert.equal(got.layersParent, 'shaker');
    // Scaled whole into the 1280 x 720 window, centred, keeping its aspect ratio.
    const k = Math.min(1280 / w, 720 / h);
    const [, x, y, sc] = /^translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([\d.e-]+)\)$/.exec(got.transform).map(Number);
    assert.ok(Math.abs(sc - k) < 1e-5 && Math.abs(x - (1280 - w * k) / 2) < 0.01 && Math.abs(y - (720 - h * k) / 2) < 0.01, got.transform);
    assert.deepEqual(errors, []);
    }
});

test('the open fonts load under the families the style sheets use', async (t) => {
  // Missing fonts are a fault of the checkout, not a reason to pass without looking.
  assert.ok(fs.existsSync(path.join(PAGES_DIR, 'fonts', 'fx-inter.ttf')), 'the overlay fonts are not collected (scripts/setup collects them)');
  const { page } = await openOverlay(browser.context, app, { t });
  const loaded = await page.evaluate(async () => {
    const faces = ['700 20px QuibbetInter', '400 20px QuibbetMono', '400 20px QuibbetMarker', '800 20px "Baloo 2"', '800 20px "Baloo 2"'];
    const texts = ['Abc', 'Abc', 'Abc', 'Abc', 'Ąść'];
    const out = [];
    for (let i = 0; i < faces.length; i++) out.push((await document.fonts.load(faces[i], texts[i])).length);
    return out;
  });
  assert.deepEqual(loaded, [1, 1, 1, 1, 1]);
});

test('hello, then the audio state; the token goes onto the socket address', async (t) => {
  const start = app.replies.length;
  const { page } = await openOverlay(browser.context, app, { t, query: 'token=t%2Bk%20n' });
  await app.waitFor((rs) => rs.slice(start).some((r) => r.msg.type === 'audioState'));
  const mine = app.replies.slice(start);
  assert.deepEqual(mine.slice(0, 2).map((r) => r.msg), [{ type: 'hello' }, { type: 'audioState', state: 'running' }]);
  assert.ok(mine.every((r) => !r.binary));
  assert.equal(new URLSearchParams(mine[0].query).get('token'), 't+k n');
});

test('bad frames and unknown types only warn', async (t) => {
  const { warnings, errors } = await openOverlay(browser.context, app, { t });
  app.broadcast('not json');
  app.broadcast({ type: 'Play', playId: 'x' });
  app.broadcast('[1,2]');
  await sync(app);
  assert.equal(await warned(warnings, 'bad message'), 1, warnings.join('\n'));
  assert.equal(await warned(warnings, 'unknown message', 2), 2);
  assert.deepEqual(errors, []);
});

test('reconnection waits 500, 1000, 2000, 4000, then 5000 ms; an open socket resets them', async (t) => {
  const lone = await new FakeApp().start();
  try {
    lone.refuse = true;
    const { page } = await openOverlay(browser.context, lone, { t, query: 'debug=1', clock: true, waitHello: false });
    const badge = page.locator('#badge');
    // The first attempt happens at load; it is refused like every later one until we accept.
    await until(page, () => document.getElementById('badge').classList.contains('state-closed'));
    assert.equal(await badge.textContent(), 'Quibbet: reconnecting…');
    let attempts = lone.upgrades;
    assert.equal(attempts, 1);
    for (const wait of [500, 1000, 2000, 4000, 5000, 5000]) {
      await page.clock.runFor(wait - 1);
      assert.equal(lone.upgrades, attempts, `no attempt before ${wait} ms`);
      await page.clock.runFor(1);
      await pollUntil(`attempt after ${wait} ms`, () => lone.upgrades === attempts + 1, { ms: 5000, every: 10 });
      attempts++;
      await until(page, () => document.getElementById('badge').classList.contains('state-closed'));
    }
    lone.refuse = false;
    await page.clock.runFor(5000);
    await lone.waitFor((rs) => rs.some((r) => r.msg.type === 'hello'));
    await until(page, () => document.getElementById('badge').textContent === 'Quibbet: connected');
    assert.equal(await badge.getAttribute('class'), 'badge show state-open');

    // The app quits and comes back on the same port: the page reconnects after 500 ms.
    const port = lone.port;
    await lone.stop();
    await until(page, () => document.getElementById('badge').classList.contains('state-closed'));
    const again = await new FakeApp({ port }).start();
    try {
      await page.clock.runFor(499);
      assert.equal(again.upgrades, 0);
      await page.clock.runFor(1);
      await again.waitFor((rs) => rs.some((r) => r.msg.type === 'hello'));
      await until(page, () => document.getElementById('badge').textContent === 'Quibbet: connected');
    } finally {
      await again.stop();
    }
    } finally {
    if (lone.server.listening) await lone.stop();
  }
});

test('the test badge stays up until 3 s after the last test message', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, clock: true });
  const cls = () => page.locator('#badge').getAttribute('class');
  app.broadcast({ type: 'test' });
  await until(page, () => document.getElementById('badge').classList.contains('test'));
  assert.equal(await page.locator('#badge').textContent(), 'Quibbet connected ✓');
  await page.clock.runFor(2000);
  app.broadcast({ type: 'test' });
  await sync(app);
  await page.clock.runFor(2900);
  assert.equal(await cls(), 'badge show test');
  await page.clock.runFor(100);
  assert.equal(await cls(), 'badge');
  assert.equal(await page.locator('#badge').textContent(), '');
});

test('stage settings are read with their fallbacks', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, query: 'w=1000&h=500' });
  const margins = async () => page.evaluate(() => {
    const s = document.getElementById('stage').style;
    return [s.getPropertyValue('--mx'), s.getPropertyValue('--my')];
  });
  assert.deepEqual(await margins(), ['50px', '25px']);
  const cases = [
    [{ safeMargin: 0.9 }, ['400px', '200px']],
    [{ safeMargin: null }, ['0px', '0px']],
    [{ safeMargin: 'x' }, ['50px', '25px']],
    [{ safeMargin: 0.1 }, ['100px', '50px']],
  ];
  for (const [change, want] of cases) {
    const msg = { ...DEFAULT_STAGE, ...change };
    if (!('safeMargin' in change)) delete msg.safeMargin;
    app.broadcast(msg);
    await until(page, (w) => document.getElementById('stage').style.getPropertyValue('--mx') === w, want[0]);
    assert.deepEqual(await margins(), want, JSON.stringify(change));
  }
  const noMargin = { ...DEFAULT_STAGE };
  delete noMargin.safeMargin;
  app.broadcast(noMargin);
  await until(page, () => document.getElementById('stage').style.getPropertyValue('--mx') === '50px');

  // The credit tag shows only for credit true, and stays the stage's first child.
  const credit = () => page.evaluate(() => {
    const c = document.getElementById('stage').firstElementChild;
    return c.className === 'credit' && !c.hidden ? c.textContent : null;
  });
  assert.equal(await credit(), null);
  app.broadcast({ ...DEFAULT_STAGE, credit: true });
  await until(page, () => !document.querySelector('.credit').hidden);
  assert.match(await credit(), /^sounds by Quibbet · \S+$/);
  app.broadcast({ ...DEFAULT_STAGE, credit: 'yes' });
  await until(page, () => document.querySelector('.credit').hidden);
});

test('tip link: the chip only in "always" mode, QR only when asked, other schemes clear it', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t });
  const chip = () => page.evaluate(() => {
    const c = document.querySelector('.tip-chip');
    return c.hidden ? null : { url: c.querySelector('.tip-url')?.textContent, qr: !!c.querySelector('.tip-qr svg') };
  });
  assert.equal(await chip(), null); // afterAlerts by default
  app.broadcast({ ...DEFAULT_STAGE, tipLinkMode: 'always' });
  await until(page, () => !document.querySelector('.tip-chip').hidden);
  assert.deepEqual(await chip(), { url: 'tips.example/me', qr: false });
  app.broadcast({ ...DEFAULT_STAGE, tipLinkMode: 'always', tipLinkQr: true });
  await until(page, () => !!document.querySelector('.tip-chip .tip-qr svg'));
  assert.deepEqual(await chip(), { url: 'tips.example/me', qr: true });
  app.broadcast({ type: 'tipUrl', url: 'javascript:alert(1)' });
  await until(page, () => document.querySelector('.tip-chip').hidden);
  app.broadcast({ type: 'tipUrl', url: 'http://tips.example/<b>x</b>' });
  await until(page, () => !document.querySelector('.tip-chip').hidden);
  const shown = await page.evaluate(() => ({
    text: document.querySelector('.tip-chip .tip-url').textContent,
    bold: document.querySelectorAll('.tip-chip b').length,
  }));
  assert.deepEqual(shown, { text: 'tips.example/<b>x</b>', bold: 0 });
  app.broadcast({ type: 'tipUrl', url: '' });
  await until(page, () => document.querySelector('.tip-chip').hidden);
  app.broadcast({ ...DEFAULT_STAGE, tipLinkMode: 'sometimes' });
  app.broadcast({ type: 'tipUrl', url: 'https://tips.example/me' });
  await sync(app);
  assert.equal(await chip(), null, 'an unknown mode reads as afterAlerts');
});
