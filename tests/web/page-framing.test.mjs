// The overlay and widget pages take places of their kind's limit, so a page of another origin
// must not frame them: its frames stay empty and never connect, while a top-level page does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { launch } from './lib/browser.mjs';
import { WidgetsHarness, missing } from './widgets-harness.mjs';

let browser;
let harness;
let framer;
before(async () => {
  if (missing) throw new Error(missing);
  browser = await launch();
  harness = await new WidgetsHarness().start();
  // Another site on loopback: a page full of frames of the served pages.
  const frames = ['/overlay', '/overlay', '/overlay', '/widget/goal', '/widget/top', '/widget/recent']
    .map((p) => `<iframe src="${harness.origin}${p}"></iframe>`).join('');
  framer = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(`<!doctype html><title>framer</title>${frames}`);
  });
  await new Promise((r) => framer.listen(0, '127.0.0.1', r));
});
after(async () => {
  await new Promise((r) => (framer ? framer.close(r) : r()));
  await harness?.stop();
  await browser?.close();
});

test('frames of another origin are refused and take no place; the page itself connects', async (t) => {
  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${framer.address().port}/`, { waitUntil: 'load' });
  const children = page.frames().filter((f) => f !== page.mainFrame());
  assert.equal(children.length, 6);
  for (const f of children) assert.match(f.url(), /^chrome-error:/, f.url());

  const overlay = await context.newPage();
  await overlay.goto(`${harness.origin}/overlay`);
  await harness.waitFor((l) => l.event === 'status' && l.payload.overlayClients === 1, 'the overlay connected');
  const most = Math.max(...harness.events('status').map((s) => s.overlayClients ?? 0));
  assert.equal(most, 1);
});
