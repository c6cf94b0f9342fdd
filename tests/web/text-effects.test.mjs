// The text-effect module: look normalisation, contrast, the effect element it builds, typing
// timings, the preview stage, and loading it as a classic script, a module import or CommonJS.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import http from 'node:http';
import { launch } from './lib/browser.mjs';
import { PAGES_DIR, appWords } from './lib/pages.mjs';
import { until } from './lib/overlay.mjs';
import { limit } from './lib/time.mjs';

const source = fs.readFileSync(path.join(PAGES_DIR, 'text-effects.js'), 'utf8');
const cjs = { module: { exports: {} } };
cjs.globalThis = cjs;
vm.runInNewContext(source, cjs);
const Fx = cjs.module.exports;

test('the module registers one global, also exported for CommonJS', () => {
  assert.equal(cjs.QuibbetFx, Fx);
  assert.deepEqual([...Fx.STYLES], appWords('TextEffectStyles'));
  assert.deepEqual([...Fx.PRESETS], ['classic', 'paper', 'dark', 'neon', 'candy', 'minimal']);
  assert.deepEqual([...Fx.FONTS], ['baloo', 'inter', 'mono', 'marker']);
  // The entries the editor offers and the app keeps are the app's own list.
  assert.deepEqual([...Fx.ANIMS], appWords('LookAnimations'));
});

const banner = { preset: null, bg: '#FFF4E0', fg: '#1F1A17', accent: '#E8505B', font: 'baloo', size: 'm', pos: 'bottom', anim: 'slide', dur: 6, sound: 'style', showName: true };

test('normalizeLook', () => {
  const cases = [
    [['Banner', null], banner],
    [['neon', { preset: 'dark', bg: '#123abc' }], { ...banner, preset: 'dark', bg: '#123abc', fg: '#FFFFFF', accent: '#FFE14D', pos: 'middle', anim: 'pop', dur: 7 }],
    [['shout', { preset: 'Dark', font: 'comic', size: 'xl', pos: 'left', anim: 'spin' }], { ...banner, bg: '#1F1A17', fg: '#FFE14D', accent: '#FFFFFF', font: 'marker', pos: 'middle', anim: 'pop', dur: 5 }],
    [['banner', { dur: 2 }], banner],
    [['banner', { dur: 16 }], banner],
    [['banner', { dur: 4.5 }], banner],
    [['banner', { dur: '10' }], banner],
    [['banner', { dur: 15 }], { ...banner, dur: 15 }],
    [['banner', { dur: 3 }], { ...banner, dur: 3 }],
    [['banner', { sound: 'card:abc_D-9' }], { ...banner, sound: 'card:abc_D-9' }],
    [['banner', { sound: 'none' }], { ...banner, sound: 'none' }],
    [['banner', { sound: 'card:' }], banner],
    [['banner', { sound: 'Card:abc' }], banner],
    [['banner', { sound: 'card:a b' }], banner],
    [['banner', { bg: '#fff' }], banner],
    [['banner', { bg: 'FFF4E1' }], banner],
    [['banner', { fg: '#abcdef', accent: '#ABCDEF' }], { ...banner, fg: '#abcdef', accent: '#ABCDEF' }],
    [['typewriter', { showName: false, font: 'inter', size: 'l', pos: 'top', anim: 'fade' }], { ...banner, bg: '#FBF7EC', fg: '#1F1A17', accent: '#6B625A', font: 'inter', size: 'l', pos: 'top', anim: 'fade', showName: false }],
    [['rainbow', { showName: 'no' }], { ...banner, bg: '#1F1A17', fg: '#FFE14D', accent: '#FFFFFF', pos: 'middle', anim: 'pop' }],
    [['banner', 'look'], banner],
  ];
  for (const [[style, look], want] of cases) {
    assert.deepEqual({ ...Fx.normalizeLook(style, look) }, want, JSON.stringify([style, look]));
  }
});

test('contrast follows WCAG 2', () => {
  assert.equal(Fx.contrast('#FFFFFF', '#000000'), 21);
  assert.equal(Fx.contrast('#777777', '#777777'), 1);
  assert.ok(Math.abs(Fx.contrast('#000000', '#777777') - Fx.contrast('#777777', '#000000')) < 1e-12);
  assert.equal(Fx.lowContrast({ fg: '#FFFFFF', bg: '#FFF4E0' }), true);
  assert.equal(Fx.lowContrast({ fg: '#1F1A17', bg: '#FFE14D' }), false);
});

let browser;
let server;
let origin;
before(async () => {
  browser = await launch();
  server = http.createServer((req, res) => {
    const files = { '/text-effects.js': 'text/javascript; charset=utf-8', '/text-effects.css': 'text/css; charset=utf-8' };
    if (files[req.url]) {
      res.writeHead(200, { 'Content-Type': files[req.url] });
      res.end(fs.readFileSync(path.join(PAGES_DIR, req.url.slice(1))));
    } else if (req.url === '/classic' || req.url === '/module') {
      const script = req.url === '/classic'
        ? '<script src="/text-effects.js"></script>'
        : '<script type="module">import "/text-effects.js"; window.imported = typeof globalThis.QuibbetFx.buildEffect;</script>';
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<!doctype html><link rel="stylesheet" href="/text-effects.css"><body><div id="box" style="width:960px"></div>${script}</body>`);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${server.address().port}`;
});
after(async () => {
  await browser?.close();
  await new Promise((r) => server.close(r));
});

async function fxPage(t, { clock = false, reduced = false } = {}) {
  const context = clock ? await browser.newContext() : browser.context;
  const page = await context.newPage();
  t.after(() => (clock ? context.close() : page.close()));
  if (reduced) await page.emulateMedia({ reducedMotion: 'reduce' });
  if (clock) {
    // Paused from the start, however long the steps before the page take.
    await page.clock.pauseAt(new Date('2030-01-01T00:00:00Z'));
  }
  await page.goto(origin + '/classic');
  return page;
}

test('loaded as a module import it defines the same global', async (t) => {
  const page = await browser.context.newPage();
  t.after(() => page.close());
  await page.goto(origin + '/module');
  await until(page, () => window.imported !== undefined);
  assert.equal(await page.evaluate(() => window.imported), 'function');
});

test('buildEffect: attributes, colours, sender line and text as text', async (t) => {
  const page = await fxPage(t);
  const got = await page.evaluate(() => {
    const describe = (fx) => {
      const { el } = QuibbetFx.buildEffect(fx);
      const who = el.querySelector('.qbfx-who');
      return {
        data: { ...el.dataset },
        vars: ['--look-bg', '--look-fg', '--look-accent'].map((v) => el.style.getPropertyValue(v)),
        order: [...el.querySelector('.qbfx-card').children].map((c) => c.className),
        who: who.hidden ? null : who.textContent,
        text: el.querySelector('.qbfx-text').textContent,
        spans: el.querySelectorAll('.qbfx-text span').length,
        markup: el.querySelectorAll('b, img').length,
      };
    };
    return [
      describe({ style: 'banner', text: 'Hi', name: 'Ann', amount: '$5' }),
      describe({ style: 'neon', text: '<b>x</b>', name: '', amount: '', look: { preset: 'candy' } }),
      describe({ style: 'shout', text: 'go', name: 'Bo', amount: '€2', look: { showName: false } }),
      describe({ style: 'rainbow', text: 'abcde 😀', name: '<img src=x>', amount: '' }),
      describe({ style: 'nope', look: null }),
    ];
  });
  assert.deepEqual(got[0], {
    data: { style: 'banner', font: 'baloo', size: 'm', pos: 'bottom', anim: 'slide' },
    vars: ['#FFF4E0', '#1F1A17', '#E8505B'], order: ['qbfx-who', 'qbfx-text'], who: 'Ann · $5', text: 'Hi', spans: 0, markup: 0,
  });
  assert.deepEqual(got[1].data, { style: 'neon', font: 'baloo', size: 'm', pos: 'middle', anim: 'pop', preset: 'candy', custom: '' });
  assert.deepEqual(got[1].vars, ['#FFD2E6', '#351A45', '#8A2368']);
  assert.deepEqual([got[1].who, got[1].text, got[1].markup], [null, '<b>x</b>', 0]);
  assert.deepEqual([got[2].order, got[2].who], [['qbfx-text', 'qbfx-who'], '€2']);
  assert.deepEqual([got[3].spans, got[3].who, got[3].markup], [7, '<img src=x>', 0]);
  assert.deepEqual([got[4].data.style, got[4].text, got[4].who, 'custom' in got[4].data], ['banner', '', null, false]);
});

test('typing: 300 ms, then one character every 60 ms; play() restarts it', async (t) => {
  const page = await fxPage(t, { clock: true });
  await page.evaluate(() => {
    window.fx = QuibbetFx.buildEffect({ style: 'typewriter', text: '0123456789', name: '', amount: '' });
    document.getElementById('box').appendChild(window.fx.el);
    window.fx.play();
  });
  const typed = () => page.evaluate(() => {
    const spans = window.fx.el.querySelectorAll('.qbfx-text > span');
    return [spans[0].textContent, spans[2].textContent, window.fx.el.classList.contains('qbfx-enter')];
  });
  assert.deepEqual(await typed(), ['', '0123456789', true]);
  await page.clock.runFor(300);
  assert.deepEqual(await typed(), ['0', '123456789', true]);
  await page.clock.runFor(60 * 8 + 59);
  assert.deepEqual((await typed())[0], '012345678');
  await page.clock.runFor(1);
  assert.deepEqual(await typed(), ['0123456789', '', true]); // 840 ms after play()
  await page.evaluate(() => window.fx.play());
  assert.deepEqual(await typed(), ['', '0123456789', true]);
  await page.clock.runFor(360);
  assert.deepEqual((await typed())[0], '01');
  await page.evaluate(() => window.fx.stop());
  await page.clock.runFor(1000);
  assert.deepEqual(await typed(), ['01', '23456789', false]);
});

test('reduced motion shows the whole text at once', async (t) => {
  const page = await fxPage(t, { reduced: true });
  const text = await page.evaluate(() => {
    const fx = QuibbetFx.buildEffect({ style: 'banner', text: 'all at once', look: { anim: 'type' } });
    fx.play();
    return [fx.el.querySelectorAll('.qbfx-caret').length, fx.el.querySelector('.qbfx-text').textContent];
  });
  assert.deepEqual(text, [0, 'all at once']);
});

test('mountStage scales a 1920 x 1080 canvas to its container and cleans up', async (t) => {
  const page = await fxPage(t);
  const got = await page.evaluate(async (wait) => {
    const box = document.getElementById('box');
    const stage = QuibbetFx.mountStage(box, {});
    stage.show({ style: 'shout', text: 'Boom', name: 'Cy', amount: '' });
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const el = box.querySelector('.qbfx-stage');
    const canvas = el.querySelector('.qbfx-canvas');
    const first = { cls: el.className, transform: canvas.style.transform, effects: canvas.querySelectorAll('.qbfx').length };
    box.style.width = '480px';
    const end = Date.now() + wait;
    while (canvas.style.transform !== 'scale(0.25)' && Date.now() < end) await new Promise((r) => setTimeout(r, 20));
    first.after = canvas.style.transform;
    stage.show({ style: 'neon', text: 'Again' });
    first.effects2 = canvas.querySelectorAll('.qbfx').length;
    stage.clear();
    first.cleared = canvas.children.length;
    stage.destroy();
    first.gone = box.children.length;
    const bare = QuibbetFx.mountStage(box, { backdrop: false });
    first.bare = box.querySelector('.qbfx-stage').className;
    bare.destroy();
    return first;
  }, limit(2000).ms);
  assert.deepEqual(got, {
    cls: 'qbfx-stage qbfx-backdrop', transform: 'scale(0.5)', effects: 1, after: 'scale(0.25)', effects2: 1, cleared: 0, gone: 0,
    bare: 'qbfx-stage',
  });
});
