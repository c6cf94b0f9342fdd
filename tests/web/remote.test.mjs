// The phone remote page served by the real server: the token moves from the address into
// storage, the cards are listed and searched, and a tap plays the card on the overlay page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, artefactDir } from './lib/browser.mjs';
import { until, watch } from './lib/overlay.mjs';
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

const names = (page) => page.evaluate(() => [...document.querySelectorAll('#grid .item .name')].map((n) => n.textContent));
const messageText = (page) => page.evaluate(() => {
  const m = document.getElementById('message');
  return m.hidden ? null : m.textContent;
});

test('the remote lists and searches the cards, and a tap plays one on the overlay', async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const overlay = await context.newPage();
  await overlay.goto(`${harness.origin}/overlay`);
  await harness.waitFor((l) => l.event === 'status' && l.payload.overlayClients === 1, 'the overlay connected');

  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const calls = [];
  page.on('request', (r) => calls.push({ url: r.url(), headers: r.headers() }));
  await page.goto(`${harness.origin}/remote?token=${encodeURIComponent(harness.token)}&view=big`);
  await until(page, () => document.querySelectorAll('#grid .item').length === 3);
  assert.equal(new URL(page.url()).search, '?view=big');
  assert.equal(await page.evaluate(() => localStorage.getItem('quibbet.remoteToken')), harness.token);
  const items = calls.find((c) => c.url.endsWith('/api/items'));
  assert.equal(items.headers['x-trune-token'], harness.token);
  assert.equal(items.headers['x-trune-remote'], '1');

  assert.deepEqual(await names(page), ['Airhorn', 'Sad Trombone', 'Bruh <b>']);
  const bruh = await page.evaluate(() => {
    const b = document.querySelectorAll('#grid .item')[2];
    return { cls: b.className, emoji: b.querySelector('.emoji').textContent, bold: b.querySelectorAll('b').length };
  });
  assert.deepEqual(bruh, { cls: 'item yellow', emoji: '\uD83D\uDD0A', bold: 0 });

  await page.fill('#search', 'FAIL');  // only a tag matches
  assert.deepEqual(await names(page), ['Sad Trombone']);
  await page.fill('#search', '   ');
  assert.equal((await names(page)).length, 3);
  assert.equal(await messageText(page), null);
  await page.fill('#search', ' zzz ');
  assert.deepEqual(await names(page), []);
  assert.equal(await messageText(page), 'Nothing matches \u201Czzz\u201D.');
  await page.fill('#search', 'air');

  // The button flashes for 1.1 s and the card's picture shows for 1.2 s, both timed from their
  // arrival: each is caught as it happens.
  const flashing = await watch(page, () => {
    const b = document.querySelector('#grid .item');
    const f = b && b.classList.contains('flashing') && b.querySelector('.flash');
    return f && { text: f.textContent, cls: f.className, shown: getComputedStyle(f).textTransform };
  });
  const shown = await watch(overlay, () => !!document.querySelector('#layers .slot img.media'));
  await page.click('#grid .item');
  assert.deepEqual((await flashing.seen())[0].value, { text: 'played', cls: 'flash ok', shown: 'uppercase' });
  await shown.seen();
  const entry = await harness.waitFor((l) => l.event === 'activity' && l.payload.itemId === harness.items[0], 'the play logged');
  assert.equal(entry.payload.source.type, 'remote');
  await page.screenshot({ path: path.join(artefactDir(), 'remote.png') });

  // A reload without the token works from storage.
  await page.goto(`${harness.origin}/remote`);
  await until(page, () => document.querySelectorAll('#grid .item').length === 3);
  assert.deepEqual(errors, []);
});

test('each outcome flashes in its colour class; STOP calls the stop', async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  let outcome = 'played';
  await page.route('**/api/play/**', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ outcome }) }));
  await page.goto(`${harness.origin}/remote?token=${encodeURIComponent(harness.token)}`);
  await until(page, () => document.querySelectorAll('#grid .item').length === 3);
  const cases = { played: 'ok', queued: 'wait', cooldown: 'wait', paused: 'bad', blocked: 'bad', offline: 'bad', dropped: 'bad' };
  for (const [word, cls] of Object.entries(cases)) {
    outcome = word;
    await page.click('#grid .item');
    await until(page, (w) => document.querySelector('#grid .item .flash').textContent === w, word);
    assert.equal(await page.evaluate(() => document.querySelector('#grid .item .flash').className), `flash ${cls}`, word);
  }
  const stop = page.waitForRequest((r) => r.url().endsWith('/api/stop') && r.method() === 'POST');
  await page.click('#stop');
  await stop;
});

// A screen reader reads a live region when its rendered text changes (spaces collapsed, as the
// accessibility tree has it, so a trailing plain space changes nothing): the same outcome twice
// in a row is still read twice.
test('two same plays are read out twice', async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  await page.route('**/api/play/**', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: '{"outcome":"played"}' }));
  await page.goto(`${harness.origin}/remote?token=${encodeURIComponent(harness.token)}`);
  await until(page, () => document.querySelectorAll('#grid .item').length === 3);
  // Each change of the region's node, and the text a reader reads when the text differs from
  // what it last read.
  await page.evaluate(() => {
    const region = document.querySelector('[aria-live]');
    window.__changes = 0;
    window.__read = [];
    let last = region.innerText;
    new MutationObserver(() => {
      window.__changes++;
      if (region.innerText !== last) window.__read.push((last = region.innerText).trim());
    }).observe(region, { childList: true, characterData: true, subtree: true });
  });
  for (const n of [1, 2]) {
    await page.click('#grid .item');
    await until(page, (k) => window.__changes >= k, n);
  }
  const read = await page.evaluate(() => window.__read);
  assert.equal(read.length, 2, JSON.stringify(read));
  assert.match(read[0], /^Airhorn: /);
  assert.equal(read[1], read[0]);
});

test('a card deleted meanwhile flashes an error and shows the server text', async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  await page.route('**/api/play/**', (route) =>
    route.fulfill({ status: 404, contentType: 'application/json', body: '{"error":"unknown item: gone"}' }));
  await page.goto(`${harness.origin}/remote?token=${encodeURIComponent(harness.token)}`);
  await until(page, () => document.querySelectorAll('#grid .item').length === 3);
  await page.click('#grid .item');
  await until(page, () => document.querySelector('#grid .item .flash').textContent === 'error');
  assert.equal(await page.evaluate(() => document.querySelector('#grid .item .flash').className), 'flash bad');
  assert.equal(await messageText(page), 'unknown item: gone');
});

// A list the server refuses while it is busy with other large answers (503) is asked for again:
// the phone shows the cards, not "Can't reach Quibbet"; a refusal that lasts is still told.
test('a refused card list is asked for again until it comes', async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  let refusals = 2;
  await page.route('**/api/items', (route) => {
    if (refusals-- > 0) {
      return route.fulfill({ status: 503, contentType: 'application/json', body: '{"error":"too many large answers at once"}' });
    }
    return route.continue();
  });
  await page.goto(`${harness.origin}/remote?token=${encodeURIComponent(harness.token)}`);
  await until(page, () => document.querySelectorAll('#grid .item').length === 3);
  assert.equal(await messageText(page), null);

  refusals = Infinity;
  await page.reload();
  // Five tries over 15.5 s before the page gives up.
  await until(page, () => (document.getElementById('message').textContent || '').startsWith("Can't reach Quibbet"), undefined, {
    timeout: 40000,
  });
  assert.equal(await messageText(page), "Can't reach Quibbet: too many large answers at once");
});
