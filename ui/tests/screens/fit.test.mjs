// Every language at the main window's smallest size (the sidebar, the top bar with all its
// controls showing, the card editor's tabs and Position control) and at the settings window's
// default and smallest sizes (its tabs, segmented controls and buttons): each label stays whole
// on one line.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { artefactDir, baseState, card, openApp, skipScreens, useScreens } from '../lib/screen.mjs';

const env = useScreens({ before, after });
const config = JSON.parse(readFileSync(new URL('../../../config/app.json', import.meta.url)));
const main = config.windows.find((w) => w.label === 'main');
const languages = JSON.parse(readFileSync(new URL('../../src/i18n/languages.json', import.meta.url))).map(
  (l) => l.code,
);

// Runs in the page: each label that wraps to a second line, overflows its own box or reaches
// past the area that holds it, as "area: text (what)".
function misfits(groups) {
  const found = [];
  const lineCount = (el) => {
    const tops = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let node; (node = walker.nextNode());) {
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
    // (what a closed disclosure holds is not laid out)
    const els = [...holder.querySelectorAll(css)].filter((el) => el.getClientRects().length);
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

// Switches `app` through every language and collects each group's misfits, as "code area: text
// (what)", with a screenshot of each language that has any.
async function misfitsInEveryLanguage(app, settings, groups, shot) {
  const problems = [];
  for (const code of languages) {
    await app.emit('settings', { ...settings, language: code });
    await app.page.waitForFunction((c) => document.documentElement.lang === c, code);
    const found = await app.page.evaluate(misfits, groups);
    problems.push(...found.map((f) => `${code} ${f}`));
    if (found.length) await app.page.screenshot({ path: join(artefactDir(), `fit-${shot}-${code}.png`) });
  }
  return problems;
}

const GROUPS = [
  ['sidebar', '.sidebar', '.nav-btn, .sidebar-foot button, .brand-sub'],
  [
    'top bar',
    '.topbar-row',
    '.statuspill__btn, .topbar-row > h1, .topbar-row > h2, .topbar-row .chip, .pause-btn, .stop-btn',
  ],
  ['editor tabs', '.editor-tabs', '.seg button'],
  ['Position', '.editor-place-controls', '.seg button'],
];

describe('labels at the smallest window', { skip: skipScreens }, () => {
  test('fit in every language', async (t) => {
    const horn = card('a', 'Horn', {
      sound: { file: 'horn.mp3', volume: 1, gainDb: 0, startMs: 0, endMs: null, durationMs: 2000 },
      visual: {
        source: { type: 'preset', preset: 'bigText', param: null },
        animation: 'pop',
        position: 'random',
        scale: 0.4,
        durationMs: null,
        chromaKey: null,
      },
      text: null,
      cooldownSecs: 0,
      userCooldownSecs: 0,
      license: null,
      tts: null,
      obsActions: [],
    });
    const state = baseState({ items: [horn] });
    // Everything the top bar can show at once: problems, the VOD-safe chip, STOP with a queue.
    Object.assign(state.status, { overlayClients: 0, playing: [{ id: 'a' }], queueLen: 3 });
    Object.assign(state.settings, {
      safeMode: true,
      pauseHotkey: 'CmdOrCtrl+Shift+KeyP',
      panicHotkey: 'CmdOrCtrl+Shift+KeyS',
    });
    const app = await openApp(env.browser, env.server.url, {
      state,
      viewport: { width: main.minWidth, height: main.minHeight },
    });
    t.after(app.close);
    const { page } = app;

    const problems = [];
    const check = async (groups, shot) =>
      problems.push(...(await misfitsInEveryLanguage(app, state.settings, groups, shot)));
    // The add view has the longest title in most languages.
    await page.locator('.sidebar .nav-btn').nth(1).click();
    await check(GROUPS.slice(0, 2), 'shell');
    await app.emit('settings', { ...state.settings, language: 'en' });
    await page.getByRole('button', { name: 'Memes', exact: true }).click();
    await page.getByRole('button', { name: 'Play Horn' }).hover();
    await page.locator('.lib-card').filter({ hasText: 'Horn' }).getByRole('button', { name: 'Edit' }).click();
    await page.getByRole('dialog', { name: 'Edit card' }).getByRole('tab', { name: 'Advanced' }).click();
    await check(GROUPS.slice(2), 'editor');
    assert.deepEqual(problems, []);
  });
});

// The settings window opens at 720 x 620 and can shrink to 560 x 460 (the desktop host sets both).
const SETTINGS_SIZES = [
  ['default', { width: 720, height: 620 }],
  ['smallest', { width: 560, height: 460 }],
];
const SETTINGS_TABS = ['general', 'sound', 'playback', 'voice', 'advanced'];

describe('settings labels at the default and smallest window', { skip: skipScreens }, () => {
  test('fit in every language on every tab', async (t) => {
    const state = baseState();
    // Every row that has a button or a choice showing: the overlay route (both choices), voice
    // chat, the remote with its address, the local API's rows.
    Object.assign(state.settings, {
      audio: { stream: 'overlay', streamDevice: '', monitor: true, monitorDevice: null, monitorVolume: 1 },
      voiceChat: { enabled: true, outputDevice: null, micDevice: null, micVolume: 1, memeVolume: 1 },
      tts: { voice: '', maxChars: 200, blockedWords: [] },
      remote: { enabled: true, token: 't' },
      randomHotkeys: [{ hotkey: 'CmdOrCtrl+Shift+KeyR', tag: '' }],
      playMode: 'overlap',
      maxQueue: 10,
      maxClipSecs: 30,
      overlayPort: 7840,
      checkUpdates: true,
    });
    Object.assign(state.status, {
      remoteUrl: 'http://192.168.1.20:7841/remote?t=t',
      voiceChat: { state: 'connected', detail: '' },
    });
    state.status.audio = {
      outputs: [{ name: 'Speakers', isDefault: true, isVirtual: false }],
      inputs: [{ name: 'Mic', isDefault: true, isVirtual: false }],
      missing: [],
    };
    const problems = [];
    for (const [size, viewport] of SETTINGS_SIZES) {
      const app = await openApp(env.browser, env.server.url, { state, query: '?window=settings', viewport });
      t.after(app.close);
      for (const tab of SETTINGS_TABS) {
        await app.emit('settings:tab', tab);
        await app.page.locator(`.setwin-body[data-tab="${tab}"]`).waitFor();
        const groups = [[tab, '.setwin-body', '.seg button, .btn']];
        if (tab === 'general') groups.push(['tabs', '.setwin-tabs', '.setwin-tab']);
        problems.push(
          ...(await misfitsInEveryLanguage(app, state.settings, groups, `settings-${size}-${tab}`)).map(
            (p) => `${size} ${tab}: ${p}`,
          ),
        );
        await app.emit('settings', { ...state.settings, language: 'en' });
      }
    }
    assert.deepEqual(problems, []);
  });
});

describe('settings tabs at the default and smallest window', { skip: skipScreens }, () => {
  test('stand in one row joined to their panel, every tab in sight, in every language', async (t) => {
    const problems = [];
    for (const [size, viewport] of SETTINGS_SIZES) {
      const state = baseState();
      const app = await openApp(env.browser, env.server.url, {
        state,
        query: '?window=settings&tab=advanced',
        viewport,
      });
      t.after(app.close);
      for (const code of languages) {
        await app.emit('settings', { ...state.settings, language: code });
        await app.page.waitForFunction((c) => document.documentElement.lang === c, code);
        const found = await app.page.evaluate(() => {
          const strip = document.querySelector('.setwin-tabs');
          const tabs = [...strip.querySelectorAll('[role="tab"]')].map((el) => el.getBoundingClientRect());
          const panel = document.querySelector('[role="tabpanel"]').getBoundingClientRect();
          const shown = document.querySelector('[role="tab"][aria-selected="true"]').getBoundingClientRect();
          const box = strip.getBoundingClientRect();
          const out = [];
          if (new Set(tabs.map((r) => Math.round(r.top))).size > 1) out.push('two rows');
          if (tabs.some((r) => r.left < box.left - 0.5 || r.right > box.right + 0.5)) out.push('a tab out of sight');
          if (Math.abs(shown.bottom - panel.top) > 1) out.push('the open tab apart from its panel');
          return out;
        });
        problems.push(...found.map((f) => `${size} ${code}: ${f}`));
        if (found.length)
          await app.page.screenshot({ path: join(artefactDir(), `fit-settings-tabs-${size}-${code}.png`) });
      }
    }
    assert.deepEqual(problems, []);
  });
});
