// The overlay page's renderer over many plays in headless Chromium: after each round of plays of
// every kind (sound and picture, a keyed video carrying its sound, a keyed picture, emoji rains of
// ever new emoji, the other presets, text effects, captions, speech) the page is made to collect
// its garbage, and its DOM nodes, event listeners, JS heap and the renderer's resident memory are
// printed, then the last round's against the first's as ratios. Flat rows are the aim: what a
// play leaves behind grows with the rounds. The default 20 rounds are 640 plays, about ten minutes
// of a busy stream.
//
// Baseline (before the kept soundtrack videos and the bound on emoji pictures): 20 rounds of 32
// plays left about 155 DOM nodes and 7 listeners behind for every video that carried its sound,
// about 12 000 nodes in all (a ratio of about 18), and a canvas for every emoji ever rained. Now
// nodes and listeners stay flat (a ratio of about 1.0). The renderer's resident memory here still
// climbs with keyed videos until Chromium's software GL settles (about 700 MiB after some 80 of
// them); a GPU-drawn browser such as OBS's does not draw through it.
//
//   node bench/overlay/renderer_memory.mjs [rounds] [plays of each kind per round]
// KIND=n plays the nth kind of the list alone. Needs the built pages (scripts/build) and
// tests/web's packages (scripts/setup). Not a test: run it by hand on an idle machine.
import fs from 'node:fs';
import { launch } from '../../tests/web/lib/browser.mjs';
import { startFakeApp, playMessage, sound, visual } from '../../tests/web/lib/fake-app.mjs';
import { openOverlay } from '../../tests/web/lib/overlay.mjs';
import { wav, svgImage, greenScreenWebm } from '../../tests/web/lib/fixtures.mjs';

const rounds = Number(process.argv[2] || 20);
const perKind = Number(process.argv[3] || 4);
const only = process.env.KIND === undefined ? -1 : Number(process.env.KIND);

const browser = await launch();
const app = await startFakeApp();
const beeps = [0.2, 0.3, 0.4].map((s, i) => app.addMedia(`beep${i}.wav`, wav(s), 'audio/wav'));
const pictures = [0, 1, 2, 3].map((i) =>
  app.addMedia(`pic${i}.svg`, svgImage({ w: 640, h: 480, centre: ['#d02030', '#2030d0', '#d0d020', '#20d0d0'][i] }), 'image/svg+xml'),
);
const clip = app.addMedia('clip.webm', await greenScreenWebm(browser.context, { seconds: 0.6, tone: true }), 'video/webm', {
  cors: true,
});
const keyed = app.addMedia('keyed.svg', svgImage({ bg: '#00b140' }), 'image/svg+xml', { cors: true });
const emoji = ['🎉', '🐸', '🔥', '💯', '👀', '🎸', '🍕', '🚀', '🌈', '⚡'];

const { page, errors } = await openOverlay(browser.context, app);
const cdp = await page.context().newCDPSession(page);
await cdp.send('Performance.enable');
const browserCdp = await browser.browser.newBrowserCDPSession();

async function rendererRssKiB() {
  const { processInfo } = await browserCdp.send('SystemInfo.getProcessInfo');
  let total = 0;
  for (const p of processInfo) {
    if (p.type !== 'renderer') continue;
    const status = fs.readFileSync(`/proc/${p.id}/status`, 'utf8');
    total += Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  }
  return total;
}

async function reading() {
  await cdp.send('HeapProfiler.collectGarbage');
  const dom = await cdp.send('Memory.getDOMCounters');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const heap = metrics.find((m) => m.name === 'JSHeapUsedSize').value;
  return { nodes: dom.nodes, listeners: dom.jsEventListeners, heapKiB: Math.round(heap / 1024), rssKiB: await rendererRssKiB() };
}

let n = 0;
function kinds(round) {
  const list = [];
  for (let i = 0; i < perKind; i++) {
    const k = round * perKind + i;
    list.push({ sound: sound(beeps[k % 3]), visual: visual('image', { url: pictures[k % 4], durationMs: 400, position: 'random' }) });
    list.push({ sound: sound(clip), visual: visual('video', { url: clip, durationMs: 600, chromaKey: { color: 'auto', similarity: 0.4, smoothness: 0.08 } }) });
    list.push({ visual: visual('image', { url: keyed, durationMs: 300, chromaKey: { color: '#00b140', similarity: 0.4, smoothness: 0.08 } }) });
    list.push({ visual: visual('preset', { preset: 'emojiRain', param: emoji[k % emoji.length] + String.fromCodePoint(0x1f600 + k), durationMs: 400 }) });
    list.push({ visual: visual('preset', { preset: ['confetti', 'hearts', 'fireworks', 'flash', 'screenShake', 'bigText'][k % 6], durationMs: 400 }) });
    list.push({ effect: { style: 'banner', text: 'Thanks ' + k, name: 'viewer', amount: '$5', durationMs: 400 } });
    list.push({ text: { content: 'words ' + k, style: ['caption', 'impact', 'bubble'][k % 3] }, visual: visual('image', { url: pictures[k % 4], durationMs: 300 }) });
    list.push({ tts: sound(beeps[k % 3]), visual: visual('image', { url: pictures[k % 4], durationMs: 200 }) });
  }
  return only < 0 ? list : list.filter((_, i) => i % 8 === only);
}

console.log('round\tplays\tnodes\tlisteners\theap KiB\trenderer RSS KiB');
const start = await reading();
console.log(`0\t0\t${start.nodes}\t${start.listeners}\t${start.heapKiB}\t${start.rssKiB}`);
let first = null;
let last = null;
for (let round = 1; round <= rounds; round++) {
  const ids = [];
  for (const parts of kinds(round)) {
    const id = 'm' + n++;
    ids.push(id);
    app.broadcast(playMessage(id, { itemId: 'card-' + (n % 7), ...parts }));
  }
  for (const id of ids) await app.waitForReply(id, 'ended', 30000);
  const r = await reading();
  console.log(`${round}\t${n}\t${r.nodes}\t${r.listeners}\t${r.heapKiB}\t${r.rssKiB}`);
  first = first || r;
  last = r;
}
// From the first round on: what the page sets up once (the kept videos among it) is not growth.
const ratio = (key) => (last[key] / first[key]).toFixed(2);
console.log(
  `last round / first round: nodes ${ratio('nodes')}, listeners ${ratio('listeners')}, ` +
    `JS heap ${ratio('heapKiB')}, renderer RSS ${ratio('rssKiB')} (baseline nodes about 18)`,
);
if (errors.length) console.log('page errors:', errors);
await app.stop();
await browser.close();
