// What the overlay draws: chroma keying in WebGL, the presets and particles, random placement
// clear of keep-out zones, the combo badge, text effects and the tip line on alerts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, artefactDir } from './lib/browser.mjs';
import { startFakeApp, FakeApp, DEFAULT_STAGE, playMessage, sound, visual } from './lib/fake-app.mjs';
import { openOverlay, until, sync, warned, watch, PRESERVE_WEBGL, RECORD_CANVAS_TEXT, SEEDED_RANDOM } from './lib/overlay.mjs';
import { pollUntil } from './lib/time.mjs';
import { appWords } from './lib/pages.mjs';
import { svgImage, greenScreenWebm } from './lib/fixtures.mjs';

let browser;
let app;
let other; // a second origin that sends no cross-origin headers
let greenVideo;
let greenImage;
let mixedImage;
before(async () => {
  browser = await launch();
  app = await startFakeApp({ tipUrl: 'https://tips.example/me' });
  other = await new FakeApp().start();
  greenVideo = app.addMedia('green.webm', await greenScreenWebm(browser.context), 'video/webm');
  greenImage = app.addMedia('green.svg', svgImage({ bg: 'rgb(0,177,64)' }), 'image/svg+xml');
  mixedImage = app.addMedia('mixed.svg', svgImage({ bg: 'rgb(0,177,64)', top: '#ffffff' }), 'image/svg+xml');
});
after(async () => {
  await other?.stop();
  await app?.stop();
  await browser?.close();
});

const types = (id) => app.repliesFor(id).map((m) => m.type);
const key = { color: 'auto', similarity: 0.4, smoothness: 0.08 };

// Alpha of the keyed canvas at its corners and centre.
async function keyedAlpha(page) {
  return page.evaluate(() => {
    const c = document.querySelector('canvas.keyed');
    const g = document.createElement('canvas');
    g.width = c.width;
    g.height = c.height;
    const x = g.getContext('2d');
    x.drawImage(c, 0, 0);
    const at = (px, py) => x.getImageData(px, py, 1, 1).data[3];
    return { corners: [at(2, 2), at(c.width - 3, 2), at(2, c.height - 3), at(c.width - 3, c.height - 3)], centre: at(c.width >> 1, c.height >> 1) };
  });
}

test('a green-screen video is keyed: transparent corners, opaque subject', async (t) => {
  const { page, warnings, errors } = await openOverlay(browser.context, app, { t, init: [PRESERVE_WEBGL] });
  app.broadcast(playMessage('gv', { visual: visual('video', { url: greenVideo, chromaKey: key, loopVideo: true, durationMs: 20000 }) }));
  await until(page, () => !!document.querySelector('canvas.keyed') && !document.querySelector('.slot.pending'), undefined, {
    what: () => 'the keyed canvas; the page warned: ' + JSON.stringify(warnings),
  });
  // Frames are drawn as the video decodes them.
  await until(page, () => !!document.querySelector('canvas.keyed'));
  let a = await keyedAlpha(page);
  await pollUntil('keyed corners', async () => (a = await keyedAlpha(page)).corners.every((x) => x === 0), { ms: 5000, every: 0 }).catch(() => {});
  assert.deepEqual(a.corners, [0, 0, 0, 0]);
  assert.equal(a.centre, 255);
  assert.equal(await page.locator('video.media.keyed-src').count(), 1);
  await page.screenshot({ path: path.join(artefactDir(), 'chroma-video.png'), omitBackground: true });
  app.broadcast({ type: 'stopPlay', playId: 'gv' });
  await app.waitForReply('gv', 'ended');
  assert.equal(await page.locator('canvas.keyed, video').count(), 0);
  assert.deepEqual(errors, []);
  assert.deepEqual(warnings, []);
});

test('a video that is also the sound carries it: played on its first frames, ended when it ends', async (t) => {
  const { page, warnings } = await openOverlay(browser.context, app, { t });
  // The clip may be over by the time the test looks: its sound setting is read as it appears.
  const video = await watch(page, () => {
    const v = document.querySelector('video.media');
    return v && { muted: v.muted };
  });
  app.broadcast(playMessage('vs', {
    sound: { url: greenVideo, gain: 0.8, startMs: 0, endMs: null },
    visual: visual('video', { url: greenVideo, durationMs: 20000 }),
  }));
  await app.waitForReply('vs', 'played');
  assert.deepEqual(app.repliesFor('vs')[0], { type: 'played', playId: 'vs', audio: 'ok', obs: false });
  assert.deepEqual((await video.seen())[0].value, { muted: false });
  // The clip lasts about 1.5 s and does not loop, so its slot closes well before durationMs.
  await app.waitForReply('vs', 'ended', 8000);
  assert.equal(await page.locator('#layers .slot').count(), 0);
  assert.deepEqual(warnings, []);
});

// The page's audio context, each state it took with the video playing then (if any), and where
// each video ended.
const AUDIO_STATES = () => {
  const Base = window.AudioContext;
  window.__states = [];
  window.__videoEnds = [];
  window.AudioContext = class extends Base {
    constructor(...args) {
      super(...args);
      this.addEventListener('statechange', () => {
        const v = document.querySelector('video.media');
        window.__states.push({ state: this.state, playing: !!v && !v.paused && !v.ended });
      });
    }
  };
  document.addEventListener('ended', (e) => window.__videoEnds.push(e.target.currentTime), true);
};

test('a video longer than the idle suspend keeps its soundtrack to its end', async (t) => {
  const long = app.addMedia('long.webm', await greenScreenWebm(browser.context, { seconds: 6, tone: true }), 'video/webm');
  // Loaded at once: the page's idle timer runs from its load, so a soundtrack that took no hold
  // on the audio would go silent about 4 s into the clip.
  const { page, warnings } = await openOverlay(browser.context, app, { t, init: [AUDIO_STATES] });
  app.broadcast(playMessage('long', {
    sound: { url: long, gain: 1, startMs: 0, endMs: null },
    visual: visual('video', { url: long, durationMs: 20000 }),
  }));
  await app.waitForReply('long', 'played');
  assert.equal(app.repliesFor('long')[0].audio, 'ok');
  await app.waitForReply('long', 'ended', 20000);
  const [ends, states] = await page.evaluate(() => [window.__videoEnds, window.__states]);
  assert.equal(ends.length, 1);
  assert.ok(ends[0] > 5, `the clip ended at ${ends[0]} s`);
  assert.deepEqual(states.filter((s) => s.playing && s.state !== 'running'), [], JSON.stringify(states));
  assert.deepEqual(warnings, []);
});

// What plays leave on the page once they are over, after a garbage collection: DOM nodes (a
// video bound to the audio graph keeps its whole element tree), listeners and kept canvases.
async function leftBehind(page) {
  // The particles' canvas goes with the frame after the last one.
  await until(page, () => !document.querySelector('#layers .slot, canvas.fx'));
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('HeapProfiler.collectGarbage');
    const { nodes, jsEventListeners } = await cdp.send('Memory.getDOMCounters');
    return { nodes, listeners: jsEventListeners };
  } finally {
    await cdp.detach();
  }
}

test('videos carrying their sound and emoji rains leave nothing behind play after play', async (t) => {
  const clip = app.addMedia('short-tone.webm', await greenScreenWebm(browser.context, { seconds: 0.4, tone: true }), 'video/webm');
  const { page, errors } = await openOverlay(browser.context, app, { t });
  let n = 0;
  // Two at once, as a stream plays them, then a rain of an emoji not seen before each time.
  const round = async () => {
    const ids = [];
    for (let i = 0; i < 2; i++) {
      const id = 'vs' + n++;
      ids.push(id);
      app.broadcast(playMessage(id, { sound: sound(clip), visual: visual('video', { url: clip, durationMs: 2000 }) }));
    }
    for (let i = 0; i < 8; i++) {
      const id = 'rain' + n++;
      ids.push(id);
      const emoji = String.fromCodePoint(0x1f400 + n);
      app.broadcast(playMessage(id, { visual: visual('preset', { preset: 'emojiRain', param: emoji, durationMs: 100 }) }));
    }
    for (const id of ids) await app.waitForReply(id, 'ended', 20000);
    assert.ok(app.repliesFor(ids[0]).some((m) => m.type === 'played' && m.audio === 'ok'), 'the soundtrack played');
  };
  // Past the kept emoji pictures' bound, then as many rounds again.
  for (let r = 0; r < 10; r++) await round();
  const settled = await leftBehind(page);
  for (let r = 0; r < 10; r++) await round();
  const after = await leftBehind(page);
  // A few nodes of room for what a frame holds at the moment of reading; a video kept whole is
  // about 150, the 80 emoji pictures about one each.
  const room = 24;
  assert.ok(after.nodes <= settled.nodes + room, `${settled.nodes} DOM nodes grew to ${after.nodes} over 20 more video plays`);
  assert.ok(after.listeners <= settled.listeners + 4, `${settled.listeners} listeners grew to ${after.listeners}`);
  assert.deepEqual(errors, []);
});

test('chroma key colours: auto needs uniform green or blue corners; a given colour keys it', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, init: [PRESERVE_WEBGL] });
  const cases = [
    ['k-green', greenImage, key, true],
    ['k-mixed', mixedImage, key, false],
    ['k-hex', mixedImage, { color: 'ffffff', similarity: 0.2, smoothness: null }, true],
    ['k-bad', greenImage, { color: 'green', similarity: 0.4, smoothness: 0.08 }, false],
  ];
  for (const [id, url, chromaKey, keyed] of cases) {
    app.broadcast(playMessage(id, { visual: visual('image', { url, chromaKey, durationMs: 60000 }) }));
    await until(page, () => !!document.querySelector('.slot:not(.pending) img.media'));
    assert.equal(await page.locator('canvas.keyed').count(), keyed ? 1 : 0, id);
    if (id === 'k-hex') assert.deepEqual((await keyedAlpha(page)).corners.slice(0, 2), [0, 0]);
    app.broadcast({ type: 'stopPlay', playId: id });
    await app.waitForReply(id, 'ended');
  }
});

test('a keyed image from a host without cross-origin headers shows unkeyed after one retry', async (t) => {
  const { page, warnings } = await openOverlay(browser.context, app, { t });
  const url = other.addMedia('far.svg', svgImage(), 'image/svg+xml');
  app.broadcast(playMessage('far', { visual: visual('image', { url, chromaKey: key, durationMs: 60000 }) }));
  await until(page, () => !!document.querySelector('.slot:not(.pending) img.media'));
  assert.equal(await page.locator('canvas.keyed').count(), 0);
  assert.equal(await page.locator('img.media').getAttribute('crossorigin'), null);
  assert.equal(await warned(warnings, 'chroma key: CORS load failed, showing media as-is'), 1, warnings.join('\n'));
  assert.equal(other.mediaHits.get('/media/far.svg'), 2);
  app.broadcast({ type: 'stop' });
  await app.waitForReply('far', 'ended');
});

test('media failures close the slot and end the play', async (t) => {
  const { page, warnings } = await openOverlay(browser.context, app, { t });
  app.broadcast(playMessage('m404', { visual: visual('image', { url: app.mediaUrl('gone.png') }) }));
  app.broadcast(playMessage('nourl', { visual: visual('video') }));
  app.broadcast(playMessage('oddkind', { visual: visual('gif', { url: greenImage, durationMs: 500 }), text: { content: 'still here', style: 'caption' } }));
  for (const id of ['m404', 'nourl', 'oddkind']) await app.waitForReply(id, 'ended');
  for (const w of ['image failed', 'visual without url', 'unknown visual kind']) {
    assert.ok(await warned(warnings, w) >= 1, w);
  }
  assert.equal(await page.locator('#layers .slot').count(), 0);
});

test('every preset renders and ends; particles share one canvas that goes when idle', async (t) => {
  const { page, errors, warnings } = await openOverlay(browser.context, app, { t, init: [SEEDED_RANDOM, RECORD_CANVAS_TEXT] });
  // The flash lasts 700 ms, the others 2500 ms: sent last, it shows beside them all, and what
  // it looks like is read as it shows.
  const presets = [
    ['confetti', null], ['emojiRain', '🎉🎉🎉🎉🎉🐸🐸🐸🐸🐸'], ['hearts', null], ['fireworks', null],
    ['screenShake', null], ['bigText', null], ['emojiRain', '  '], ['flash', 'nope'],
  ];
  const together = await watch(page, () => {
    const f = document.querySelector('.flash');
    const big = document.querySelector('.bigtext');
    return document.querySelectorAll('canvas.fx').length === 1 && f && big &&
      document.getElementById('shaker').classList.contains('shaking') &&
      { flash: [f.style.background, f.style.getPropertyValue('--d')], big: big.textContent };
  });
  presets.forEach(([preset, param], i) => {
    app.broadcast(playMessage('pre' + i, { itemName: 'Big words', visual: visual('preset', { preset, param, durationMs: 2500 }) }));
  });
  const [{ value: seen }] = await together.seen();
  assert.deepEqual(seen, { flash: ['white', '700ms'], big: 'Big words' });
  await page.screenshot({ path: path.join(artefactDir(), 'presets.png'), omitBackground: true });
  await app.waitFor(() => presets.every((_, i) => types('pre' + i).includes('ended')), 15000);
  const drawn = await page.evaluate(() => window.__drawnText);
  assert.ok(drawn.includes('🎉🎉🎉🎉🎉🐸🐸🐸'), drawn.join(','));
  assert.ok(drawn.includes('🔔'));
  assert.ok(!drawn.includes('🎉🎉🎉🎉🎉🐸🐸🐸🐸🐸'));
  await until(page, () => !document.querySelector('canvas.fx'), undefined, { timeout: 8000 });
  assert.equal(await page.locator('#shaker.shaking, .flash').count(), 0);
  assert.deepEqual(errors, []);
  assert.deepEqual(warnings, []);
});

test('every animation the app knows has the page\'s own entry; a word it does not know is told', async (t) => {
  const { page, errors, warnings } = await openOverlay(browser.context, app, { t });
  const words = appWords('Animations').filter((w) => w !== 'none');
  assert.ok(words.length >= 7, words.join());
  words.forEach((animation, i) => {
    app.broadcast(playMessage('an' + i, { visual: visual('image', { url: greenImage, animation, durationMs: 60000 }) }));
  });
  // Each entry is the page's keyframes of that name running on the box, not a fallback's.
  await until(page, (ws) => ws.every((w) => [...document.querySelectorAll('.anim.in-' + w)]
    .some((e) => getComputedStyle(e).animationName === 'in-' + w)), words, {
    what: () => 'an entry animation for each of ' + words.join(', '),
  });
  assert.deepEqual(errors, []);
  assert.deepEqual(warnings, []);
  app.broadcast(playMessage('an-x', { visual: visual('image', { url: greenImage, animation: 'wobble', durationMs: 60000 }) }));
  assert.equal(await warned(warnings, 'unknown animation "wobble"'), 1);
});

test('preset edge cases: unknown names, an empty big text, a caption beside a preset', async (t) => {
  const { page, warnings } = await openOverlay(browser.context, app, { t, clock: true });
  app.broadcast(playMessage('u1', { visual: visual('preset', { preset: 'lasers' }) }));
  app.broadcast(playMessage('u2', { itemName: '  ', visual: visual('preset', { preset: 'bigText' }) }));
  app.broadcast(playMessage('u3', { visual: visual('preset', { preset: 'lasers', position: 'fullscreen', durationMs: 2000 }), text: { content: 'with words', style: 'bubble' } }));
  await until(page, () => !!document.querySelector('.slot .text-bubble'));
  await page.clock.runFor(20);
  await app.waitFor(() => types('u1').includes('ended') && types('u2').includes('ended'));
  assert.ok(await warned(warnings, 'unknown preset') >= 1);
  assert.equal(await page.locator('.slot.pos-bottom .frame.solo .text-bubble').count(), 1);
  assert.ok(!types('u3').includes('ended'));
  await page.clock.runFor(2000);
  await app.waitForReply('u3', 'ended');
});

test('captions and the shout effect are upper-cased by the rules of the language the stage message names', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, clock: true });
  const shown = () => page.evaluate(() => ['.text-impact', '.qbfx-text'].map((css) => document.querySelector(css)?.innerText));
  const words = 'istanbul iyi';
  const play = (id) => {
    app.broadcast(playMessage(id + 'c', { text: { content: words, style: 'impact' } }));
    app.broadcast(playMessage(id + 'e', { itemId: 'alert', effect: { style: 'shout', text: words, name: 'Ann', amount: '$5.00', durationMs: 3000 } }));
  };
  for (const [language, upper] of [['en', 'ISTANBUL IYI'], ['tr', 'İSTANBUL İYİ']]) {
    app.broadcast({ ...DEFAULT_STAGE, language });
    await sync(app);
    assert.equal(await page.evaluate(() => document.documentElement.lang), language);
    play(language);
    await until(page, () => !!document.querySelector('.text-impact') && !!document.querySelector('.qbfx-text'));
    assert.deepEqual(await shown(), [upper, upper], language);
    app.broadcast({ type: 'stop' });
    await until(page, () => !document.querySelector('.text-impact') && !document.querySelector('.qbfx-text'));
  }
  // A stage message without a language (an older app) leaves the page's language as it was.
  app.broadcast({ ...DEFAULT_STAGE, language: undefined });
  await sync(app);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'tr');
});

test('random placement: a small meme on a free stage at scale 1; a fully blocked stage shrinks it to 120 px', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, init: [SEEDED_RANDOM] });
  app.broadcast(playMessage('r1', { visual: visual('image', { url: greenImage, position: 'random', scale: 0.2, animation: 'none', durationMs: 60000 }) }));
  await until(page, () => !!document.querySelector('.slot.pos-random:not(.pending)'));
  const free = await page.evaluate(() => {
    const s = document.querySelector('.slot.pos-random');
    return { t: s.style.transform, x: parseFloat(s.style.left), y: parseFloat(s.style.top), w: s.offsetWidth, h: s.offsetHeight };
  });
  assert.equal(free.t, 'translate(-50%, -50%) scale(1)');
  assert.ok(free.x - free.w / 2 >= 96 && free.x + free.w / 2 <= 1920 - 96, JSON.stringify(free));
  assert.ok(free.y - free.h / 2 >= 54 && free.y + free.h / 2 <= 1080 - 54, JSON.stringify(free));
  app.broadcast({ type: 'stop' });

  app.broadcast({ ...DEFAULT_STAGE, avoid: [{ x: 0, y: 0, w: 1, h: 1, label: 'all' }, { x: 0.5, y: 0.5, w: 0, h: 0.2, label: 'flat' }] });
  await sync(app);
  app.broadcast(playMessage('r2', { visual: visual('image', { url: greenImage, position: 'random', scale: 0.5, animation: 'none', durationMs: 60000 }) }));
  await until(page, () => !!document.querySelector('.slot.pos-random:not(.pending)'));
  const blocked = await page.evaluate(() => {
    const s = document.querySelector('.slot.pos-random');
    return { scale: Number(/scale\(([^)]+)\)/.exec(s.style.transform)[1]), w: s.offsetWidth, h: s.offsetHeight };
  });
  assert.ok(Math.abs(blocked.scale - 120 / Math.min(blocked.w, blocked.h)) < 1e-5, JSON.stringify(blocked));
  app.broadcast({ type: 'stop' });
  app.broadcast(DEFAULT_STAGE);
});

test('combo badge counts repeats within 8 s up to x10', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, clock: true });
  const playAt = async (id, itemId) => {
    app.broadcast(playMessage(id, { itemId, visual: visual('preset', { preset: 'bigText', durationMs: 500 }), itemName: 'combo' }));
    await until(page, (pid) => document.querySelectorAll('.slot').length > 0, id);
    const badge = await page.evaluate(() => {
      const slots = document.querySelectorAll('.slot');
      const b = slots[slots.length - 1].querySelector('.combo-badge');
      return b ? [b.textContent, b.dataset.step, b.style.getPropertyValue('--combo-color'), b.style.getPropertyValue('--combo-scale')] : null;
    });
    await page.clock.runFor(600);
    await app.waitForReply(id, 'ended');
    return badge;
  };
  assert.equal(await playAt('c1', 'card'), null);
  await page.clock.runFor(4400); // 5 s after the first
  assert.deepEqual(await playAt('c2', 'card'), ['x2', '2', '#ffe45d', '1']);
  await page.clock.runFor(6400); // 12 s
  assert.equal((await playAt('c3', 'card'))[0], 'x3');
  await page.clock.runFor(7900); // 8.5 s later
  assert.equal(await playAt('c4', 'card'), null);
  assert.equal(await playAt('c5', ''), null);
  const seen = [];
  for (let i = 0; i < 10; i++) seen.push((await playAt('q' + i, 'card')) ?? ['none']);
  assert.deepEqual(seen.map((b) => b[0]), ['x2', 'x3', 'x4', 'x5', 'x6', 'x7', 'x8', 'x9', 'x10', 'x10']);
  assert.deepEqual(seen[3].slice(2), ['#ffb3ca', String(1 + 3 * 0.055)]);
  assert.equal(seen[8][2], '#8de2d0');
  // Turning the badge off forgets the counts.
  app.broadcast({ ...DEFAULT_STAGE, comboEnabled: false });
  await sync(app);
  assert.equal(await playAt('off1', 'card'), null);
  app.broadcast(DEFAULT_STAGE);
  await sync(app);
  assert.equal(await playAt('on1', 'card'), null);
});

test('text effects: built by the module, badge and tip line on the card, look dur wins', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, clock: true });
  app.broadcast({ ...DEFAULT_STAGE, tipLinkMode: 'afterAlerts', tipLinkQr: true });
  await sync(app);
  const fx = (id, extra) => playMessage(id, {
    itemId: 'alert', effect: { style: 'neon', text: 'Thanks!', name: 'Ann', amount: '$5.00', durationMs: 3000, ...extra },
  });
  app.broadcast(fx('e1', {}));
  app.broadcast(fx('e2', { look: { dur: 10 } }));
  app.broadcast(fx('e3', { look: { dur: 20 } }));
  app.broadcast(fx('e4', { style: 'Neon', durationMs: 99999 }));
  await until(page, () => document.querySelectorAll('.qbfx-slot .qbfx').length === 4);
  const first = await page.evaluate(() => {
    const root = document.querySelector('.qbfx-slot .qbfx');
    const card = root.querySelector('.qbfx-card');
    return {
      style: root.dataset.style, custom: 'custom' in root.dataset,
      who: root.querySelector('.qbfx-who').textContent,
      tip: card.querySelector(':scope > .tip-line .tip-url')?.textContent, qr: !!card.querySelector('.tip-line .tip-qr svg'),
    };
  });
  assert.deepEqual(first, { style: 'neon', custom: false, who: 'Ann · $5.00', tip: 'tips.example/me', qr: true });
  const combo = await page.evaluate(() => [...document.querySelectorAll('.qbfx-card > .combo-badge')].map((b) => b.textContent));
  assert.deepEqual(combo, ['x2', 'x3', 'x4']);
  await page.screenshot({ path: path.join(artefactDir(), 'effect-neon.png'), omitBackground: true });
  await page.clock.runFor(3050);
  await app.waitForReply('e1', 'ended');
  await page.clock.runFor(4000); // 7 s: the neon default, for e3's dur 20
  await app.waitForReply('e3', 'ended');
  assert.ok(!types('e2').includes('ended'));
  await page.clock.runFor(3000); // 10 s: e2's own dur
  await app.waitForReply('e2', 'ended');
  assert.ok(!types('e4').includes('ended'));
  await page.clock.runFor(5000); // 15 s: the longest an effect stays
  await app.waitForReply('e4', 'ended');
  assert.equal(await page.locator('.qbfx').count(), 0);
});

test('tip lines follow the mode on alerts already showing', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t });
  app.broadcast({ ...DEFAULT_STAGE, tipLinkMode: 'always' });
  app.broadcast(playMessage('tl', { text: { content: 'tip me', style: 'caption' }, visual: visual('image', { url: greenImage, durationMs: 60000 }) }));
  await until(page, () => !!document.querySelector('.slot:not(.pending) img'));
  const state = () => page.evaluate(() => [document.querySelector('.slot .tip-line').hidden, document.querySelector('.tip-chip').hidden]);
  assert.deepEqual(await state(), [true, false]);
  app.broadcast({ ...DEFAULT_STAGE, tipLinkMode: 'afterAlerts' });
  await until(page, () => !document.querySelector('.slot .tip-line').hidden);
  assert.deepEqual(await state(), [false, true]);
  app.broadcast({ ...DEFAULT_STAGE, tipLinkMode: 'off' });
  await until(page, () => document.querySelector('.slot .tip-line').hidden);
  assert.deepEqual(await state(), [true, true]);
  app.broadcast({ type: 'stop' });
  await app.waitForReply('tl', 'ended');
});
