// The streaming app's page against programs on this machine that hold overlay sockets: sockets
// that say hello and answer pings (a tool that misbehaves, or many browser sources) never lock
// the real page out, and sockets that harvest every play's key and spend it on media requests
// they never read never take the real page's places: its picture shows while they hold theirs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { WebSocket } from 'ws';
import { launch } from './lib/browser.mjs';
import { until, watch } from './lib/overlay.mjs';
import { largePicture, wav } from './lib/fixtures.mjs';
import { nonReaders } from './lib/non-readers.mjs';
import { HARNESS, Harness } from './lib/harness.mjs';
import { pollUntil } from './lib/time.mjs';

const skip = !HARNESS && 'QUIBBET_OVERLAY_HARNESS is not set';
const MAX_PAGES = 64; // the server's overlay pages (`max_overlay_clients`)

// `count` overlay sockets that say hello and answer pings (the ws client does); `onPlay` sees
// each play a socket is sent. Each joins once the one before has its tip link, so the server
// registers them in the order of `sockets`. Resolves once every one has its tip link.
async function holdSockets(port, count, onPlay = () => {}) {
  const sockets = [];
  for (let i = 0; i < count; ++i)
    sockets.push(await new Promise((resolve, reject) => {
      const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`);
      ws.closed = false;
      ws.on('close', () => (ws.closed = true));
      ws.on('error', reject);
      ws.once('open', () => ws.send('{"type":"hello"}'));
      ws.once('message', () => resolve(ws));
      ws.on('message', (data) => {
        const msg = JSON.parse(String(data));
        if (msg.type === 'play') onPlay(ws, msg);
      });
    }));
  return { sockets, closed: () => sockets.filter((s) => s.closed).length, close: () => sockets.forEach((s) => s.terminate()) };
}

const picture = () => {
  const img = document.querySelector('#layers .slot:not(.pending) img.media');
  return img && img.complete && img.naturalWidth > 0 && img.src;
};

let browser;
let harness;
before(async () => {
  if (skip) return;
  browser = await launch();
  // Larger than the kernel queues for a client that reads nothing (its send and receive buffers
  // grow to several megabytes each), so such a client's answer holds a place.
  harness = await new Harness().start({ 'beep.wav': wav(0.3), 'pic.svg': largePicture(24) });
});
after(async () => {
  await harness?.stop();
  await browser?.close();
});

const clients = (n) => (l) => l.event === 'status' && l.payload.overlayClients === n;

// Every page of the case before has gone: a socket still counted keeps its place through its first
// seconds, so the next case's sockets would find the places taken.
async function noPagesLeft() {
  const last = () => harness.lines.findLast((l) => l.event === 'status');
  await pollUntil("the last case's pages gone", () => (last()?.payload.overlayClients ?? 0) === 0);
}

for (const count of [16, MAX_PAGES]) {
  test(`with ${count} held sockets the real page connects, is counted and shows a picture play`, { skip }, async (t) => {
    await noPagesLeft();
    const origin = `http://127.0.0.1:${harness.port}`;
    const from = harness.lines.length;
    const held = await holdSockets(harness.port, count);
    t.after(() => held.close());
    await harness.waitFor((l) => harness.lines.indexOf(l) >= from && clients(count)(l), `${count} held sockets`);

    const page = await browser.context.newPage();
    t.after(() => page.close());
    const joined = harness.lines.length;
    await page.goto(`${origin}/overlay`);
    await until(page, () => document.getElementById('stage').style.getPropertyValue('--mx') !== '');
    const expected = Math.min(count + 1, MAX_PAGES);
    // At the cap the held socket that came first gave way; the others are kept. There the count
    // stays as it was, so the status tells nothing new: the page's place shows in the socket it
    // took and in the play below.
    await pollUntil('the held socket pushed out', () => held.closed() === count + 1 - expected);
    assert.equal(held.sockets[0].closed, count + 1 > expected);
    if (expected > count)
      await harness.waitFor((l) => harness.lines.indexOf(l) >= joined && clients(expected)(l), `${expected} pages counted`);
    assert.equal(harness.lines.findLast((l) => l.event === 'status').payload.overlayClients, expected);

    const showing = await watch(page, picture);
    const res = await fetch(`${origin}/api/play/airhorn-1`);
    assert.deepEqual(await res.json(), { outcome: 'played' });
    const [{ value: shown }] = await showing.seen();
    assert.match(shown, /\/media\/pic\.svg$/);
    assert.equal(held.closed(), count + 1 - expected);
  });
}

test('sockets that harvest play keys and flood the lane leave the real page its places', { skip }, async (t) => {
  await noPagesLeft();
  const origin = `http://127.0.0.1:${harness.port}`;
  const perSocket = 4; // as many as one page may hold at once
  // More places than the lane would have were it not counted per page: 40 of a 32-place lane.
  const HARVESTERS = 10;
  const flood = { sockets: [], answered: 0, ended: 0 };
  t.after(() => flood.sockets.forEach((s) => s.destroy()));
  // Each socket spends the key of the first play it is sent on the play's picture, as many times
  // as the server lets one page take places, and answers every play as a page would.
  const harvesters = await holdSockets(harness.port, HARVESTERS, (ws, msg) => {
    const path = new URL(msg.visual.url).pathname;
    if (!ws.harvested) nonReaders(harness.port, path, perSocket, [`Cookie: qbplay=${msg.mediaKey}`], flood);
    ws.harvested = true;
    ws.send(JSON.stringify({ type: 'played', playId: msg.playId, audio: 'ok', obs: false }));
    ws.send(JSON.stringify({ type: 'ended', playId: msg.playId }));
  });
  t.after(() => harvesters.close());
  const total = HARVESTERS * perSocket;
  assert.deepEqual(await (await fetch(`${origin}/api/play/airhorn-1`)).json(), { outcome: 'played' });
  await pollUntil(() => `${flood.answered} of ${total} flood requests answered`, () => flood.answered === total);

  const page = await browser.context.newPage();
  t.after(() => page.close());
  await page.goto(`${origin}/overlay`);
  await until(page, () => document.getElementById('stage').style.getPropertyValue('--mx') !== '');
  const showing = await watch(page, picture);
  assert.deepEqual(await (await fetch(`${origin}/api/play/airhorn-1`)).json(), { outcome: 'played' });
  await showing.seen();
  // The page's request waited for nobody's place: none of the flood was cut or refused for it.
  assert.equal(flood.ended, 0);
});
