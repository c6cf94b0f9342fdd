// End to end: the real server and engine (the harness binary) serve the overlay page, a card is
// played through /api/play, and the page shows it and answers the engine, which logs "played"
// and goes back to idle.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, artefactDir } from './lib/browser.mjs';
import { until, watch } from './lib/overlay.mjs';
import { wav, svgImage } from './lib/fixtures.mjs';
import { HARNESS, Harness } from './lib/harness.mjs';

const skip = !HARNESS && 'QUIBBET_OVERLAY_HARNESS is not set';

let browser;
let harness;
before(async () => {
  if (skip) return;
  browser = await launch();
  harness = await new Harness().start({ 'beep.wav': wav(0.3), 'pic.svg': svgImage() });
});
after(async () => {
  await harness?.stop();
  await browser?.close();
});

test('a sound and image card played through /api/play shows on the page and finishes in the engine', { skip }, async (t) => {
  const origin = `http://127.0.0.1:${harness.port}`;
  const page = await browser.context.newPage();
  t.after(() => page.close());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const frames = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', (f) => frames.push({ dir: 'out', msg: JSON.parse(f.payload) }));
    ws.on('framereceived', (f) => frames.push({ dir: 'in', msg: JSON.parse(f.payload) }));
  });
  await page.goto(`${origin}/overlay`);
  await harness.waitFor((l) => l.event === 'status' && l.payload.overlayClients === 1, 'the page connected');
  await until(page, () => document.getElementById('stage').style.getPropertyValue('--mx') !== '');
  // The saved language comes with the stage settings.
  await until(page, () => document.documentElement.lang === 'tr');

  // The picture shows for 1.2 s from its arrival: what it shows is read as it appears.
  const showing = await watch(page, () => {
    const img = document.querySelector('#layers .slot:not(.pending) img.media');
    return img && { src: img.src, caption: document.querySelector('#layers .text-caption')?.textContent };
  });
  const res = await fetch(`${origin}/api/play/${encodeURIComponent('  airhorn ')}`);
  assert.equal(res.status, 200);
  assert.deepEqual(await res.json(), { outcome: 'played' });

  const [{ value: shown }] = await showing.seen();
  assert.match(shown.src, /\/media\/pic\.svg$/);
  assert.equal(shown.caption, 'Airhorn!');
  await page.screenshot({ path: path.join(artefactDir(), 'e2e-play.png') });

  await until(page, () => document.querySelectorAll('#layers .slot').length === 0, undefined, { timeout: 10000 });
  const entry = await harness.waitFor((l) => l.event === 'activity' && l.payload.outcome === 'played', 'played in the log');
  assert.equal(entry.payload.itemId, harness.item);
  assert.equal(entry.payload.source.type, 'api');
  // The engine published the card as playing, and later an idle status.
  await harness.waitFor(() => {
    const statuses = harness.events('status');
    const busy = statuses.findIndex((s) => s.playing.includes(harness.item));
    return busy >= 0 && statuses.slice(busy + 1).some((s) => s.playing.length === 0 && s.queueLen === 0);
  }, 'back to idle');

  const replies = frames.filter((f) => f.dir === 'out').map((f) => f.msg);
  const play = frames.find((f) => f.dir === 'in' && f.msg.type === 'play').msg;
  const mine = replies.filter((m) => m.playId === play.playId);
  assert.deepEqual(mine.map((m) => m.type), ['played', 'ended']);
  assert.equal(mine[0].audio, 'ok');
  assert.deepEqual(replies.slice(0, 2).map((m) => m.type), ['hello', 'audioState']);
  assert.deepEqual(errors, []);
});
