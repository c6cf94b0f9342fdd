// The QR encoder script: version choice and limits, the SVG form, and read-back of generated
// codes by a standard decoder (zbarimg) from PNGs that Chromium renders.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { execFileSync } from 'node:child_process';
import { launch } from './lib/browser.mjs';
import { PAGES_DIR } from './lib/pages.mjs';

const source = fs.readFileSync(path.join(PAGES_DIR, 'qr.js'), 'utf8');
const sandbox = { TextEncoder };
sandbox.globalThis = sandbox;
vm.runInNewContext(source, sandbox);
const QuibbetQr = sandbox.QuibbetQr;

function version(svg) {
  const m = svg.match(/viewBox="0 0 (\d+) (\d+)"/);
  assert.ok(m, 'svg has a view box');
  assert.equal(m[1], m[2]);
  return (Number(m[1]) - 8 - 17) / 4;
}

test('version follows the UTF-8 byte count at level M', () => {
  const cases = [
    ['', 1],
    ['a'.repeat(14), 1],
    ['a'.repeat(15), 2],
    ['a'.repeat(26), 2],
    ['a'.repeat(27), 3],
    ['a'.repeat(42), 3],
    ['a'.repeat(62), 4],
    ['a'.repeat(84), 5],
    ['a'.repeat(106), 6],
    ['a'.repeat(107), 7],
    ['a'.repeat(122), 7],
    ['a'.repeat(152), 8],
    ['a'.repeat(153), 9],
    ['a'.repeat(180), 9],
    ['é'.repeat(7), 1], // 14 bytes
    ['é'.repeat(8), 2], // 16 bytes
    ['€'.repeat(60), 9], // 180 bytes
  ];
  for (const [text, v] of cases) assert.equal(version(QuibbetQr(text)), v, `${text.length} chars`);
});

test('texts over 180 bytes throw', () => {
  for (const text of ['a'.repeat(181), '€'.repeat(60) + 'a', '😀'.repeat(46)]) {
    assert.throws(() => QuibbetQr(text), { message: 'qr: text too long' });
  }
});

test('svg form: quiet zone, white ground, one path of unit squares', () => {
  const svg = QuibbetQr('');
  assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 29 29" shape-rendering="crispEdges" role="img">/);
  assert.match(svg, /<rect width="29" height="29" fill="#fff"\/>/);
  const d = svg.match(/<path fill="#26201a" d="([^"]*)"\/><\/svg>$/)[1];
  const squares = d.match(/M\d+ \d+h1v1h-1z/g);
  assert.equal(squares.join(''), d);
  for (const sq of squares) {
    const [, x, y] = sq.match(/M(\d+) (\d+)/).map(Number);
    assert.ok(x >= 4 && x < 25 && y >= 4 && y < 25, sq);
  }
  // The top-left finder's outer ring is dark all round.
  for (let i = 0; i < 7; i++) {
    assert.ok(d.includes(`M${4 + i} 4h1v1h-1z`));
    assert.ok(d.includes(`M4 ${4 + i}h1v1h-1z`));
  }
});

// Deterministic random texts across every version, ASCII and multi-byte.
function randomTexts(count) {
  let seed = 20240611;
  const rnd = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32);
  const alphabet = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_./:?&=%#@!~';
  const wide = ['é', 'ß', 'ñ', '€', 'ж', '中', '文', '😀', '★'];
  const texts = ['https://tips.example/streamer-name'];
  while (texts.length < count) {
    const target = 1 + Math.floor(rnd() * 178);
    let t = '';
    while (Buffer.byteLength(t) < target) {
      const c = rnd() < 0.2 ? wide[Math.floor(rnd() * wide.length)] : alphabet[Math.floor(rnd() * alphabet.length)];
      if (Buffer.byteLength(t + c) > 180) break;
      t += c;
    }
    texts.push(t);
  }
  return texts;
}

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

test('zbarimg reads back every generated code exactly', async () => {
  const page = await browser.context.newPage();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quibbet-qr-'));
  try {
    await page.setContent('<body style="margin:0;background:#fff"><div id="box"></div></body>');
    for (const [i, text] of randomTexts(20).entries()) {
      const svg = QuibbetQr(text);
      const n = Number(svg.match(/viewBox="0 0 (\d+)/)[1]);
      await page.evaluate(({ svg, px }) => {
        const box = document.getElementById('box');
        box.innerHTML = svg;
        const el = box.firstElementChild;
        el.setAttribute('width', String(px));
        el.setAttribute('height', String(px));
        box.style.width = box.style.height = px + 'px';
      }, { svg, px: n * 6 });
      const file = path.join(dir, `code-${i}.png`);
      await page.locator('#box svg').screenshot({ path: file });
      const out = execFileSync('zbarimg', ['-q', '--raw', '-Sbinary', '--nodbus', file]);
      assert.equal(out.toString('utf8'), text, `code ${i} (${Buffer.byteLength(text)} bytes)`);
    }
  } finally {
    await page.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
