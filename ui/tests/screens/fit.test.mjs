// Every language at the main window's smallest size: the sidebar, the top bar with all its
// controls showing, and the card editor's tabs and Position control keep each label whole on
// one line.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { artefactDir, baseState, card, openApp, skipScreens, useScreens } from '../lib/screen.mjs';

const env = useScreens({ before, after });
const config = JSON.parse(readFileSync(new URL('../../../config/app.json', import.meta.url)));
const main = config.windows.find((w) => w.label === 'main');
const languages = JSON.parse(readFileSync(new URL('../../src/i18n/languages.json', import.meta.url))).map((l) => l.code);

// Runs in the page: each label that wraps to a second line, overflows its own box or reaches
// past the area that holds it, as "area: text (what)".
function misfits(groups) {
  const found = [];
  const lineCount = (el) => {
    const tops = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node; (node = walker.nextNode()); ) {
      if (!node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const r of range.getClientRects()) {
        if (r.width > 0 && !tops.some((top) => Math.abs(top - r.top) < r.height / 2)) tops.push(r.top);
      }
    }
    return tops.length;
  };
  for (const [area, holderCss, css] of groups) {
    const holder = document.querySelector(holderCss);
    if (!holder) {
      found.push(`${area}: not shown`);
      continue;
    }
    const box = holder.getBoundingClientRect();
    const right = Math.min(box.right, document.documentElement.clientWidth);
    const els = [...holder.querySelectorAll(css)];
    if (!els.length) found.push(`${area}: no ${css}`);
    for (const el of els) {
      const text = el.textContent.trim();
      const r = el.getBoundingClientRect();
      if (lineCount(el) > 1) found.push(`${area}: "${text}" wraps`);
      if (el.scrollWidth > el.clientWidth + 1) found.push(`${area}: "${text}" is cut off`);
      if (r.right > right + 0.5 || r.left < box.left - 0.5) found.push(`${area}: "${text}" sticks out`);
    }
    if (holder.scrollWidth > holder.clientWidth + 1) found.push(`${area}: overflows`);
  }
  return found;
}

const GROUPS = [
  ['sidebar', '.sidebar', '.nav-btn, .sidebar-foot button, .brand-sub'],
  ['top bar', '.topbar-row', '.statuspill__btn, .topbar-row > h1, .topbar-row > h2, .topbar-row .chip, .pause-btn, .stop-btn'],
  ['editor tabs', '.editor-tabs', '.seg button'],
  ['Position', '.editor-place-controls', '.seg button'],
];

describe('labels at the smallest window', { skip: skipScreens }, () => {
  test('fit in every language', async (t) => {
    const horn = card('a', 'Horn', {
      sound: { file: 'horn.mp3', volume: 1, gainDb: 0, startMs: 0, endMs: null, durationMs: 2000 },
      visual: { source: { type: 'preset', preset: 'bigText', param: null }, animation: 'pop', position: 'random', scale: 0.4, durationMs: null, chromaKey: null },
      text: null, cooldownSecs: 0, userCooldownSecs: 0, license: null, tts: null, obsActions: [],
    });
    const state = baseState({ items: [horn] });
    // Everything the top bar can show at once: problems, the VOD-safe chip, STOP with a queue.
    Object.assign(state.status, { overlayClients: 0, playing: [{ id: 'a' }], queueLen: 3 });
    Object.assign(state.settings, { safeMode: true, pauseHotkey: 'CmdOrCtrl+Shift+KeyP', panicHotkey: 'CmdOrCtrl+Shift+KeyS' });
    const app = await openApp(env.browser, env.server.url, { state, viewport: { width: main.minWidth, height: main.minHeight } });
    t.after(app.close);
    const { page } = app;

    const problems = [];
    const check = async (groups, shot) => {
      for (const code of languages) {
        await app.emit('settings', { ...state.settings, language: code });
        await page.waitForFunction((c) => document.documentElement.lang === c, code);
        const found = await page.evaluate(misfits, groups);
        problems.push(...found.map((f) => `${code} ${f}`));
        if (found.length) await page.screenshot({ path: join(artefactDir(), `fit-${shot}-${code}.png`) });
      }
    };
    // The add view has the longest title in most languages.
    await page.locator('.sidebar .nav-btn').nth(1).click();
    await check(GROUPS.slice(0, 2), 'shell');
    await app.emit('settings', { ...state.settings, language: 'en' });
    await page.getByRole('button', { name: 'Memes', exact: true }).click();
    await page.getByRole('button', { name: 'Play Horn' }).hover();
    await page.locator('.lib-card').filter({ hasText: 'Horn' }).getByRole('button', { name: 'Edit' }).click();
    await page.getByRole('dialog', { name: 'Edit card' }).getByRole('button', { name: 'Advanced' }).click();
    await check(GROUPS.slice(2), 'editor');
    assert.deepEqual(problems, []);
  });
});
