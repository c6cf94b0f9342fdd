// The phone remote as a phone uses it: the server and Chromium run inside a private network
// namespace (made here, as root only), so the page reaches the server over a LAN address and the
// token rules apply. Nothing leaves the namespace.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { until } from './lib/overlay.mjs';
import { WidgetsHarness, missing } from './widgets-harness.mjs';

const NS = `qbweb${process.pid}`;
const LAN = '10.200.1.5';
const root = typeof process.getuid === 'function' && process.getuid() === 0;
const skip = !root && 'needs root to make a network namespace';

function ip(...args) {
  execFileSync('ip', args, { stdio: 'ignore' });
}

let browser;
let harness;
let wrapper;
before(async () => {
  if (skip) return;
  if (missing) throw new Error(missing);
  ip('netns', 'add', NS);
  const n = (...a) => ip('-n', NS, ...a);
  n('link', 'set', 'lo', 'up');
  n('link', 'add', 'd0', 'type', 'veth', 'peer', 'name', 'd1');
  n('addr', 'add', `${LAN}/24`, 'dev', 'd0');
  n('link', 'set', 'd0', 'up');
  n('link', 'set', 'd1', 'up');
  n('route', 'add', 'default', 'dev', 'd0');
  wrapper = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'quibbet-ns-')), 'chromium');
  const chromium = process.env.QUIBBET_CHROMIUM || '/usr/bin/chromium';
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${NS} ${chromium} "$@"\n`, { mode: 0o755 });
  process.env.QUIBBET_CHROMIUM = wrapper;
  const { launch } = await import('./lib/browser.mjs');
  browser = await launch();
  harness = await new WidgetsHarness({ wrap: ['ip', 'netns', 'exec', NS], remote: true }).start();
});
after(async () => {
  await harness?.stop();
  await browser?.close();
  if (wrapper) fs.rmSync(path.dirname(wrapper), { recursive: true, force: true });
  if (!skip) {
    try { ip('netns', 'del', NS); } catch { /* already gone */ }
  }
});

const messageText = (page) => page.evaluate(() => document.getElementById('message').textContent);

test('the remote link plays with its token; without it, or with a wrong one, nothing plays', { skip }, async (t) => {
  const link = `http://${LAN}:${harness.port}/remote?token=${encodeURIComponent(harness.token)}`;
  await harness.waitFor((l) => l.event === 'status' && l.payload.remoteUrl === link, 'the remote link in the status');

  for (const query of ['', '?token=wrong']) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`http://${LAN}:${harness.port}/remote${query}`);
    await until(page, () => document.getElementById('message').textContent !== '');
    assert.equal(await messageText(page), "Can't reach Quibbet: missing or invalid token");
    assert.equal(await page.evaluate(() => document.querySelectorAll('#grid .item').length), 0);
    // Asking the API directly with the page's headers is refused too.
    const status = await page.evaluate((id) => fetch('/api/play/' + id, {
      method: 'POST', headers: { 'X-Trune-Token': 'wrong', 'X-Trune-Remote': '1' },
    }).then((r) => r.status), harness.items[0]);
    assert.equal(status, 401);
    await context.close();
  }
  assert.equal(harness.events('activity').length, 0);

  const context = await browser.newContext();
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(link);
  await until(page, () => document.querySelectorAll('#grid .item').length === 3);
  assert.equal(new URL(page.url()).search, '');
  await page.click('#grid .item');
  const entry = await harness.waitFor((l) => l.event === 'activity', 'the play logged');
  assert.equal(entry.payload.itemId, harness.items[0]);
  assert.equal(entry.payload.source.type, 'remote');
  // No overlay page is connected, so the engine reports the play offline; the flash says so.
  await until(page, () => document.querySelector('#grid .item .flash').textContent !== '');
  const flash = await page.evaluate(() => document.querySelector('#grid .item .flash').className);
  assert.equal(flash, entry.payload.outcome === 'played' ? 'flash ok' : 'flash bad');
});
