// The overlay page's own media wait behind nobody: while clients on this machine hold every media
// place of the server, asking for a long file and reading nothing (a script, a stuck browser
// source, a deck plug-in), even with the overlay page's Referer, the real page plays a card with
// a picture larger than a socket takes at once and shows it while every one of them still holds
// its place: the play's key, not a header, gives the page its lane.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch } from './lib/browser.mjs';
import { watch } from './lib/overlay.mjs';
import { largePicture, wav } from './lib/fixtures.mjs';
import { nonReaders } from './lib/non-readers.mjs';
import { HARNESS, Harness } from './lib/harness.mjs';
import { pollUntil } from './lib/time.mjs';

const skip = !HARNESS && 'QUIBBET_OVERLAY_HARNESS is not set';

let browser;
let harness;
before(async () => {
  if (skip) return;
  browser = await launch();
  harness = await new Harness().start({ 'beep.wav': wav(0.3), 'pic.svg': largePicture() });
  const long = path.join(harness.dir, 'media', 'long.webm');
  fs.writeFileSync(long, '');
  fs.truncateSync(long, 64 << 20); // sparse
});
after(async () => {
  await harness?.stop();
  await browser?.close();
});

for (const count of [64, 128]) {
  test(`the page's picture shows while ${count} clients hold every media place without reading`, { skip }, async (t) => {
    const origin = `http://127.0.0.1:${harness.port}`;
    const page = await browser.context.newPage();
    t.after(() => page.close());
    await page.goto(`${origin}/overlay`);
    await harness.waitFor((l) => l.event === 'status' && l.payload.overlayClients >= 1, 'the page connected');

    const readers = nonReaders(harness.port, '/media/long.webm', count, [`Referer: ${origin}/overlay`]);
    t.after(() => readers.sockets.forEach((s) => s.destroy()));
    await pollUntil(() => `${readers.answered} of ${count} answered`, () => readers.answered === count);

    const showing = await watch(page, () => {
      const img = document.querySelector('#layers .slot:not(.pending) img.media');
      return img && img.complete && img.naturalWidth > 0 && img.src;
    });
    const asked = Date.now();
    const res = await fetch(`${origin}/api/play/airhorn-1`);
    assert.deepEqual(await res.json(), { outcome: 'played' });
    const [{ value: shown }] = await showing.seen();
    const took = Date.now() - asked;
    assert.match(shown, /\/media\/pic\.svg$/);
    // The server's 64 media places stay held; those that could not be placed were refused.
    assert.ok(count - readers.ended >= 64, `the picture came only once places were given up (${readers.ended} ended)`);
    console.log(`picture shown ${took} ms after the play, with ${count} non-reading media clients`);
  });
}
