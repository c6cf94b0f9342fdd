// Play bookkeeping of the overlay page: played/ended replies, sound playback and its gains,
// the sound cache, speech after sound, device holds, stops and captions as text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launch, artefactDir } from './lib/browser.mjs';
import { startFakeApp, playMessage, sound, visual } from './lib/fake-app.mjs';
import { openOverlay, until, warned, watch } from './lib/overlay.mjs';
import { wav, svgImage } from './lib/fixtures.mjs';

let browser;
let app;
let beep;
let longBeep;
let picture;
before(async () => {
  browser = await launch();
  app = await startFakeApp();
  beep = app.addMedia('beep.wav', wav(0.3), 'audio/wav');
  longBeep = app.addMedia('long.wav', wav(1.2), 'audio/wav');
  picture = app.addMedia('pic.svg', svgImage(), 'image/svg+xml');
});
after(async () => {
  await app?.stop();
  await browser?.close();
});

const types = (id) => app.repliesFor(id).map((m) => m.type);

test('a sound and image play: played ok, the image shows, ended when both are over', async (t) => {
  const { page, errors } = await openOverlay(browser.context, app, { t });
  // The picture leaves 800 ms after it shows: its look on showing is read as it happens.
  const shown = await watch(page, () => {
    const slot = document.querySelector('#layers .slot:not(.pending)');
    return slot && slot.querySelector('img.media') && slot.className + '|' + slot.querySelector('.anim').className;
  });
  app.broadcast(playMessage('p1', { sound: sound(beep), visual: visual('image', { url: picture, durationMs: 800 }) }));
  await app.waitForReply('p1', 'played');
  assert.deepEqual(app.repliesFor('p1')[0], { type: 'played', playId: 'p1', audio: 'ok', obs: false });
  const [{ value: cls }] = await shown.seen();
  assert.equal(cls, 'slot pos-center|anim in-pop');
  await app.waitForReply('p1', 'ended');
  assert.deepEqual(types('p1'), ['played', 'ended']);
  assert.equal(await page.locator('#layers .slot').count(), 0);
  assert.deepEqual(errors, []);
});

test('audio outcomes: gains, empty windows, failed loads and no audio', async (t) => {
  const { page, warnings } = await openOverlay(browser.context, app, { t });
  const cases = [
    ['g-null', { sound: sound(beep, { gain: null }) }, 'ok'],
    ['g-half', { sound: sound(beep, { gain: 0.5 }) }, 'ok'],
    ['g-neg', { sound: sound(beep, { gain: -1 }) }, 'blocked'],
    ['g-zero', { sound: sound(beep, { gain: 0 }) }, 'blocked'],
    ['win-empty', { sound: sound(beep, { startMs: 200, endMs: 200 }) }, 'blocked'],
    ['win-past', { sound: sound(beep, { startMs: 5000 }) }, 'blocked'],
    ['missing', { sound: sound(app.mediaUrl('nope.wav')) }, 'blocked'],
    ['not-audio', { sound: sound(picture) }, 'blocked'],
    ['empty-url', { sound: { url: '', gain: 1, startMs: 0, endMs: null } }, 'none'],
  ];
  for (const [id, parts] of cases) app.broadcast(playMessage(id, parts));
  for (const [id, , audio] of cases) {
    await app.waitForReply(id, 'ended');
    const played = app.repliesFor(id).filter((m) => m.type === 'played');
    assert.equal(played.length, 1, id);
    assert.equal(played[0].audio, audio, id);
  }
  assert.ok(await warned(warnings, 'sound failed') >= 1, warnings.join('\n'));
  // A failed load is not cached: the next play of that URL fetches again.
  const hits = app.mediaHits.get('/media/nope.wav');
  app.broadcast(playMessage('missing-2', { sound: sound(app.mediaUrl('nope.wav')) }));
  await app.waitForReply('missing-2', 'ended');
  assert.equal(app.mediaHits.get('/media/nope.wav'), hits + 1);
  // A decoded sound is: playing it again does not fetch it.
  const beepHits = app.mediaHits.get('/media/beep.wav');
  app.broadcast(playMessage('again', { sound: sound(beep) }));
  await app.waitForReply('again', 'ended');
  assert.equal(app.mediaHits.get('/media/beep.wav'), beepHits);
});

// The level each started sound reaches the speakers at: the page's audio graph is recorded as it
// is wired, and when a sound starts, the gains on its way to the destination are multiplied (the
// loudest way, should there be more than one). Read from the graph, so no timing can miss it.
const LEVEL_PROBE = () => {
  const edges = new Map();
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (to, ...rest) {
    if (!edges.has(this)) edges.set(this, new Set());
    edges.get(this).add(to);
    return connect.call(this, to, ...rest);
  };
  const disconnect = AudioNode.prototype.disconnect;
  AudioNode.prototype.disconnect = function (...args) {
    if (args.length === 0) edges.delete(this);
    else edges.get(this)?.delete(args[0]);
    return disconnect.apply(this, args);
  };
  const level = (node) => {
    if (node instanceof AudioDestinationNode) return 1;
    const own = node instanceof GainNode ? node.gain.value : 1;
    let best = 0;
    for (const to of edges.get(node) ?? []) if (to instanceof AudioNode) best = Math.max(best, level(to));
    return own * best;
  };
  window.__levels = [];
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    window.__levels.push(level(this));
    return start.apply(this, args);
  };
};

test('a sound reaches the speakers at the gain the app sent', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, init: [LEVEL_PROBE] });
  const cases = [
    [null, 1],
    [1, 1],
    [0.5, 0.5],
    [0.125, 0.125],
    // The levelling boost of a quiet clip is heard whole, not cut to 1.
    [2, 2],
    [3.5, 3.5],
  ];
  for (const [i, [gain, level]] of cases.entries()) {
    app.broadcast(playMessage('lv' + i, { sound: sound(beep, { gain }) }));
    await app.waitForReply('lv' + i, 'played');
    assert.equal(app.repliesFor('lv' + i)[0].audio, 'ok');
    const levels = await page.evaluate(() => window.__levels);
    assert.equal(levels.length, i + 1);
    assert.ok(Math.abs(levels[i] - level) < 1e-6, `gain ${gain}: heard at ${levels[i]}, not ${level}`);
  }
});

// An audio context that stays suspended, as in a browser tab nobody has clicked.
const SUSPENDED_AUDIO = () => {
  const Base = window.AudioContext;
  window.AudioContext = class extends Base {
    constructor(...args) {
      super(...args);
      this.suspend();
    }
    resume() {
      return Promise.resolve();
    }
  };
};

test('a suspended audio context: visuals still show, played "blocked", the sound part ends by its timer', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, clock: true, init: [SUSPENDED_AUDIO] });
  await app.waitFor((rs) => rs.some((r) => r.msg.type === 'audioState' && r.msg.state === 'suspended'));
  app.broadcast(playMessage('sus', { sound: sound(beep), text: { content: 'quiet', style: 'caption' } }));
  await app.waitForReply('sus', 'played');
  assert.equal(app.repliesFor('sus')[0].audio, 'blocked');
  assert.equal(await page.locator('.slot .text-caption').count(), 1);
  await page.clock.runFor(300 + 1500 - 50);
  assert.ok(!types('sus').includes('ended'));
  // The sound part ends 1.8 s in; the caption then animates out, no earlier than 1.5 s.
  await page.clock.runFor(50 + 500);
  await app.waitForReply('sus', 'ended');
});

// The page's audio context, and the state it was in when each sound started.
const AUDIO_PROBE = () => {
  const Base = window.AudioContext;
  window.AudioContext = class extends Base {
    constructor(...args) {
      super(...args);
      window.__audio = this;
    }
  };
  window.__starts = [];
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    window.__starts.push({ state: this.context.state, offset: args[1] ?? 0 });
    return start.apply(this, args);
  };
};

test('an idle page suspends its audio and wakes it for the next sound, heard from its start', async (t) => {
  const from = app.replies.length;
  const { page } = await openOverlay(browser.context, app, { t, clock: true, init: [AUDIO_PROBE] });
  const contextIs = (state) => until(page, (s) => window.__audio.state === s, state, { what: 'context ' + state });
  await contextIs('running');
  // Played once, so that the next play finds it decoded and starts without waiting on a fetch.
  app.broadcast(playMessage('warm', { sound: sound(beep) }));
  await app.waitForReply('warm', 'ended');
  await page.clock.runFor(3900);
  assert.equal(await page.evaluate(() => window.__audio.state), 'running', 'suspended before 4 s of silence');
  await page.clock.runFor(200);
  await contextIs('suspended');

  app.broadcast(playMessage('wake', { sound: sound(beep) }));
  await app.waitForReply('wake', 'played');
  assert.equal(app.repliesFor('wake')[0].audio, 'ok');
  assert.deepEqual(await page.evaluate(() => window.__starts.at(-1)), { state: 'running', offset: 0 });
  await app.waitForReply('wake', 'ended');
  // Silent again after the sound, the same way.
  await page.clock.runFor(4100);
  await contextIs('suspended');
  // The app is told the page can play throughout: its own suspension is no browser's block.
  const told = app.replies.slice(from).filter((r) => r.msg.type === 'audioState').map((r) => r.msg.state);
  assert.ok(told.length > 0 && told.every((s) => s === 'running'), told.join(','));
});

test('a play with nothing in it ends at once and says played "none" a frame later', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t });
  app.broadcast(playMessage('empty'));
  await app.waitForReply('empty', 'played');
  assert.deepEqual(app.repliesFor('empty'), [
    { type: 'ended', playId: 'empty' },
    { type: 'played', playId: 'empty', audio: 'none', obs: false },
  ]);
});

test('plays without an id or with a running id get no reply', async (t) => {
  const { page, warnings } = await openOverlay(browser.context, app, { t });
  const before = app.replies.length;
  app.broadcast({ ...playMessage(''), sound: sound(beep) });
  app.broadcast({ ...playMessage('x'), playId: 7 });
  app.broadcast(playMessage('dup', { sound: sound(longBeep) }));
  app.broadcast(playMessage('dup', { sound: sound(beep) }));
  await app.waitForReply('dup', 'ended');
  assert.deepEqual(types('dup'), ['played', 'ended']);
  assert.equal(app.replies.length - before, 2);
  assert.equal(await warned(warnings, 'play without playId', 2), 2);
  assert.equal(await warned(warnings, 'duplicate playId ignored'), 1);
});

test('the page reports obs true inside OBS Studio', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, init: [() => { window.obsstudio = { pluginVersion: '1' }; }] });
  app.broadcast(playMessage('obs'));
  await app.waitForReply('obs', 'played');
  assert.equal(app.repliesFor('obs').find((m) => m.type === 'played').obs, true);
});

test('sound then speech: one played, the speech after the sound, visuals held until it ends', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t });
  const speech = app.addMedia('speech.wav', wav(0.8, { freq: 220 }), 'audio/wav');
  // The picture comes with the message and goes when its slot closes.
  const pictureLife = await watch(page, () => !!document.querySelector('#layers .slot img'),
    () => !document.querySelector('#layers .slot img'));
  const t0 = Date.now();
  app.broadcast(playMessage('st', {
    sound: sound(beep), tts: sound(speech), text: { content: 'hello', style: 'caption' },
    visual: visual('image', { url: picture, durationMs: 300 }),
  }));
  await app.waitForReply('st', 'played');
  await app.waitForReply('st', 'ended');
  const took = Date.now() - t0;
  assert.ok(took >= 1100, `ended after ${took} ms`);
  assert.deepEqual(types('st'), ['played', 'ended']);
  // Past the visual's 300 ms and the sound's end, the picture stayed up while the 0.8 s of speech
  // ran after the 0.3 s of sound: it can only go later than that on a busy machine, not earlier.
  const [shown, gone] = await pictureLife.seen();
  assert.ok(gone.at - shown.at >= 1100, `the picture went after ${gone.at - shown.at} ms`);
});

test('a device hold keeps a caption up until it ends, at least the caption minimum', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, clock: true });
  app.broadcast(playMessage('hold', { holdMs: 3000, text: { content: 'held', style: 'caption' } }));
  await until(page, () => !!document.querySelector('.slot .text-caption'));
  await page.clock.runFor(20); // the played "none" goes out on the next frame
  await app.waitForReply('hold', 'played');
  assert.equal(app.repliesFor('hold')[0].audio, 'none');
  await page.clock.runFor(2880);
  assert.equal(await page.locator('.slot .text-caption').count(), 1);
  // The way out is a real-time CSS animation the fake clock does not hold.
  const leaving = await watch(page, () => !!document.querySelector('.anim.out-pop'));
  await page.clock.runFor(100);
  await leaving.seen();
  await page.clock.runFor(500);
  await app.waitForReply('hold', 'ended');

  app.broadcast(playMessage('short', { holdMs: 1000, text: { content: 'short', style: 'caption' } }));
  await until(page, () => !!document.querySelector('.slot .text-caption'));
  await page.clock.runFor(1200);
  assert.equal(await page.locator('.slot .text-caption').count(), 1, 'minimum 1500 ms');
  await page.clock.runFor(800);
  await app.waitForReply('short', 'ended');
});

test('stop ends every play; stopPlay ends one and ignores unknown ids', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t });
  for (const id of ['s1', 's2', 's3']) {
    app.broadcast(playMessage(id, { sound: sound(longBeep), visual: visual('preset', { preset: 'confetti', durationMs: 10000 }) }));
  }
  app.broadcast(playMessage('one', { text: { content: 'bye', style: 'impact' }, visual: visual('preset', { preset: 'screenShake', durationMs: 10000 }) }));
  await app.waitForReply('s3', 'played');
  await until(page, () => !!document.querySelector('#shaker.shaking') && !!document.querySelector('canvas.fx'));
  app.broadcast({ type: 'stopPlay', playId: 'nobody' });
  app.broadcast({ type: 'stopPlay', playId: 'one' });
  await app.waitForReply('one', 'ended');
  assert.equal(await page.locator('#shaker.shaking').count(), 0);
  app.broadcast({ type: 'stop' });
  await app.waitFor((rs) => ['s1', 's2', 's3'].every((id) => types(id).includes('ended')));
  for (const id of ['s1', 's2', 's3']) assert.deepEqual(types(id), ['played', 'ended']);
  const left = await page.evaluate(() => document.getElementById('layers').children.length);
  assert.equal(left, 0);
});

test('viewer text is shown as text and runs nothing', async (t) => {
  // On the fake clock nothing leaves before it is read.
  const { page, errors } = await openOverlay(browser.context, app, { t, clock: true });
  await page.evaluate(() => { window.__ran = 0; });
  const evil = '<img src=x onerror="window.__ran++;alert(1)">';
  app.broadcast(playMessage('x1', { text: { content: evil, style: 'caption' } }));
  app.broadcast(playMessage('x2', { itemName: evil, visual: visual('preset', { preset: 'bigText' }) }));
  app.broadcast(playMessage('x3', { effect: { style: 'rainbow', text: evil, name: evil, amount: evil, durationMs: 3000 } }));
  app.broadcast(playMessage('x4', { effect: { style: 'typewriter', text: evil, name: '<b>n</b>', amount: '', durationMs: 3000 } }));
  await until(page, () => document.querySelectorAll('.slot:not(.pending)').length === 4);
  const seen = await page.evaluate(() => ({
    caption: document.querySelector('.text-caption').textContent,
    big: document.querySelector('.bigtext').textContent,
    who: document.querySelector('.qbfx-who').textContent,
    imgs: document.querySelectorAll('#layers img').length,
    bold: document.querySelectorAll('#layers b').length,
    ran: window.__ran,
  }));
  assert.deepEqual(seen, { caption: evil, big: evil, who: `${evil} · ${evil}`, imgs: 0, bold: 0, ran: 0 });
  assert.deepEqual(errors, []);
});

test('captions in their three styles (screenshots kept)', async (t) => {
  const { page } = await openOverlay(browser.context, app, { t, query: 'w=1280&h=720' });
  const dir = artefactDir();
  for (const style of ['caption', 'impact', 'bubble']) {
    const id = 'cap-' + style;
    app.broadcast(playMessage(id, {
      text: { content: `A ${style} caption`, style },
      visual: visual('image', { url: picture, durationMs: 60000, animation: 'none', scale: 0.5 }),
    }));
    await until(page, () => !!document.querySelector('.slot:not(.pending) img.media'));
    const place = await page.evaluate(() => {
      const t = document.querySelector('.slot .text');
      return { parent: t.parentElement.className, next: t.nextElementSibling?.className ?? null, cls: t.className };
    });
    const want = {
      caption: { parent: 'frame', next: null, cls: 'text text-caption' },
      impact: { parent: 'media-box', next: null, cls: 'text text-impact' },
      bubble: { parent: 'frame', next: 'media-box', cls: 'text text-bubble' },
    }[style];
    assert.deepEqual(place, want, style);
    await page.screenshot({ path: path.join(dir, `caption-${style}.png`) });
    app.broadcast({ type: 'stopPlay', playId: id });
    await app.waitForReply(id, 'ended');
  }
});
