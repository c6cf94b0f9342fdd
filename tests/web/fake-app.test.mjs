// The overlay server's stand-in holds a page to the server's message limit: a message of the
// limit is read, one byte more ends the socket with "message too big" (1009).
import assert from 'node:assert/strict';
import test from 'node:test';
import { WebSocket } from 'ws';
import { SOCKET_MESSAGE_BYTES, startFakeApp } from './lib/fake-app.mjs';
import { pollUntil } from './lib/time.mjs';

test("a page's message past the server's limit ends its socket", async (t) => {
  const app = await startFakeApp();
  t.after(() => app.stop());
  const ws = new WebSocket(`ws://127.0.0.1:${app.port}/ws`);
  let code = null;
  ws.on('close', (c) => (code = c));
  await new Promise((resolve) => ws.on('open', resolve));
  const message = (bytes) => JSON.stringify({ type: 'hello', pad: 'x'.repeat(bytes - 25) });
  assert.equal(message(SOCKET_MESSAGE_BYTES).length, SOCKET_MESSAGE_BYTES);
  ws.send(message(SOCKET_MESSAGE_BYTES));
  await app.waitFor((rs) => rs.some((r) => r.msg.type === 'hello'));
  ws.send(message(SOCKET_MESSAGE_BYTES + 1));
  assert.equal(await pollUntil('the socket to end', () => code), 1009);
  assert.equal(app.replies.length, 1);
});

// The stand-in's media lanes are the server's: the real page hands its play's key with the media
// requests (a cookie) and gets the overlay lane while the general places are all taken, and a client that
// only claims the page's Referer is refused like anyone else.
test("the page's media take the overlay lane by the play's key, not by a Referer", async (t) => {
  const { launch } = await import('./lib/browser.mjs');
  const { openOverlay, watch } = await import('./lib/overlay.mjs');
  const { playMessage, sound, visual } = await import('./lib/fake-app.mjs');
  const { wav, svgImage } = await import('./lib/fixtures.mjs');
  const browser = await launch();
  t.after(() => browser.close());
  const app = await startFakeApp();
  t.after(() => app.stop());
  const beep = app.addMedia('beep.wav', wav(0.3), 'audio/wav');
  const picture = app.addMedia('pic.svg', svgImage(), 'image/svg+xml');
  const { page } = await openOverlay(browser.context, app, { t });

  app.mediaPlaces = 0; // every general place taken
  const claimed = await fetch(picture, { headers: { Referer: app.overlayUrl() } });
  assert.equal(claimed.status, 503);

  const shown = await watch(page, () => {
    const img = document.querySelector('#layers .slot:not(.pending) img.media');
    return img && img.complete && img.naturalWidth > 0 && img.src;
  });
  app.broadcast(playMessage('k1', { sound: sound(beep), visual: visual('image', { url: picture }) }));
  const [{ value: src }] = await shown.seen();
  // One address per file, whatever the play: the key goes with the page's cookie.
  assert.equal(src, picture);
  await app.waitForReply('k1', 'played');
  const fromPage = app.mediaRequests.filter((r) => r.lane === 'overlay');
  assert.deepEqual(new Set(fromPage.map((r) => r.path)), new Set(['/media/beep.wav', '/media/pic.svg']));
  assert.ok(fromPage.every((r) => r.status === 200));
});
