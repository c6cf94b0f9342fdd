// axe-core inside the real windows (WebKitGTK over WebDriver) on every screen, tab and dialog, in
// English and four other languages, and on the pages the app serves (overlay, widgets, phone
// remote) in Chromium. A serious or critical finding fails; every finding is in the artefacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dropSound, launchApp, openSettings, shellInSight, skipApp, until } from '../lib/app.mjs';
import { launchBrowser, skipScreens } from '../lib/screen.mjs';
import { axeInPage, axeInWindow, describe, judge, writeFindings } from '../lib/axe.mjs';
import { queryAllByRole } from '../roles.js';

// Resolves once every finite animation of the page has ended and a frame was drawn: axe reads
// colours as drawn, and a dialog still fading in reads paler than it is.
const SETTLED = `const done = arguments[arguments.length - 1];
  const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
  Promise.all(finite.map((a) => a.finished.catch(() => null))).then(() => requestAnimationFrame(() => done(true)));`;

const switchLanguage = async (app, language) => {
  const settings = await app.invoke('get_settings');
  await app.invoke('save_settings', { settings: { ...settings, language } });
  await until(`the page in ${language}`, () =>
    app.exec('return document.documentElement.lang === arguments[0]', language),
  );
};

const click = (app, css, what = css) =>
  until(what, () => app.exec('const e = document.querySelector(arguments[0]); e?.click(); return !!e;', css));

// The names two or more buttons share among those a listener can reach (the open dialog only,
// while one is): each button says what it acts on.
const SAME_NAMES = `const root = [...document.querySelectorAll('[aria-modal="true"]')].at(-1) ?? document;
  const names = [];
  (${queryAllByRole})(root, 'button', { name: (n) => { names.push(n); return false; } });
  return [...new Set(names.filter((n, i) => names.indexOf(n) !== i))];`;

// One look: the page settled, its headings counted, its buttons' names compared, axe run.
async function look(app, where, found, failing) {
  await app.run(SETTLED);
  const h1 = await app.exec('return document.querySelectorAll("h1").length');
  if (h1 !== 1) failing.push({ where, id: 'one-h1', impact: 'serious', help: `${h1} h1 elements`, nodes: [] });
  const same = await app.exec(SAME_NAMES);
  if (same.length)
    failing.push({
      where,
      id: 'same-button-names',
      impact: 'serious',
      help: `buttons named alike: ${same}`,
      nodes: [],
    });
  failing.push(...judge(where, await axeInWindow(app), found));
}

async function mainWindow(app, language, found, failing) {
  const at = (what) => `${language} ${what}`;
  const nav = (i) => app.exec('document.querySelectorAll(".sidebar .nav-btn")[arguments[0]].click()', i);
  await nav(0);
  await until('the board', () => app.exec('return !!document.querySelector(".lib-card")'));
  await look(app, at('board'), found, failing);

  // The card's menu, opened from the keyboard on its play button.
  await app.exec(
    'document.querySelector(".lib-card__play").dispatchEvent(new KeyboardEvent("keydown", { key: "ContextMenu", bubbles: true }))',
  );
  await until('the card menu', () => app.exec('return !!document.querySelector(".lib-menu")'));
  await look(app, at('card menu'), found, failing);
  await app.exec(
    'document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))',
  );

  for (const [i, view] of [
    [1, 'add'],
    [2, 'stream'],
    [3, 'viewers'],
  ]) {
    await nav(i);
    await until(view, () => app.exec('return !!document.querySelector(".view")?.children.length'));
    await look(app, at(view), found, failing);
  }
  await app.exec('document.querySelectorAll(".view .seg button")[1]?.click()');
  await look(app, at('viewers rules'), found, failing);

  await nav(0);
  // (the card's first action is its Edit, in any language)
  await click(app, '.lib-card__actions button', 'the Edit button');
  await until('the editor', () => app.exec('return !!document.querySelector(".modal .editor")'));
  for (const i of [0, 1, 2]) {
    await app.exec('document.querySelectorAll(".editor-tabs [role=tab]")[arguments[0]].click()', i);
    await look(app, at(`editor tab ${i + 1}`), found, failing);
  }
  await click(app, '.modal .btn--danger', 'the Delete button');
  await look(app, at('editor delete question'), found, failing);
  await click(app, '.modal-head button', 'the close button');
  await until('the editor closed', () => app.exec('return !document.querySelector(".modal")'));

  await click(app, '.statuspill__btn', 'the status pill');
  await look(app, at('status popover'), found, failing);
  await click(app, '.statuspill__setup', 'Run setup');
  await until('the onboarding', () => app.exec('return !!document.querySelector(".onb-apps")'));
  await look(app, at('onboarding step 1'), found, failing);
  await click(app, '.onb-app', 'a streaming app');
  await until('step 2', () => app.exec('return !document.querySelector(".onb-apps")'));
  await look(app, at('onboarding step 2'), found, failing);
  await click(app, '.modal-head button', 'the close button');
  await until('the onboarding closed', () => app.exec('return !document.querySelector(".modal")'));

  await click(app, '.nav-btn--foot', 'Feedback');
  await until('the feedback dialog', () => app.exec('return !!document.querySelector(".modal")'));
  await look(app, at('feedback'), found, failing);
  await click(app, '.modal-head button', 'the close button');
}

async function settingsWindow(app, language, found, failing) {
  for (const tab of ['general', 'sound', 'playback', 'voice', 'advanced']) {
    await click(app, `#setwin-tab-${tab}`);
    await until(tab, () =>
      app.exec('return document.querySelector(".setwin-body")?.dataset.tab === arguments[0]', tab),
    );
    await look(app, `${language} settings ${tab}`, found, failing);
  }
  // The pairing's reset question.
  await app.exec(
    '[...document.querySelectorAll(".setwin-body .btn--danger")].find((b) => !b.closest(".modal"))?.click()',
  );
  await until('the reset question', () => app.exec('return !!document.querySelector(".modal")'));
  await look(app, `${language} settings reset question`, found, failing);
  await click(app, '.modal-foot .btn--ghost', 'Cancel');
}

test(
  'axe finds nothing serious or critical in either window on any screen, tab or dialog, in English, German, Japanese, Brazilian Portuguese and Thai',
  { skip: skipApp },
  async (t) => {
    const app = await launchApp({
      settings: { language: 'en', remote: { enabled: true, token: 'x'.repeat(32) } },
    });
    t.after(() => app.close());
    await shellInSight(app);
    const card = await dropSound(app, 'Bonk', 1);
    // A card with a hotkey and a chat trigger: both badges on the board, a key in the editor's field.
    await app.invoke('save_item', {
      item: { ...card, hotkey: 'CmdOrCtrl+Shift+Period', triggers: [{ type: 'chatCommand', command: '!bonk' }] },
    });
    await dropSound(app, 'Horn', 1);

    const found = [];
    const failing = [];
    const { main, win } = await openSettings(app, 'general');
    for (const language of ['en', 'de', 'ja', 'pt', 'th']) {
      await app.switchTo(main);
      if (language !== 'en') await switchLanguage(app, language);
      await mainWindow(app, language, found, failing);
      await app.switchTo(win);
      await until(`the settings in ${language}`, () =>
        app.exec('return document.documentElement.lang === arguments[0]', language),
      );
      await settingsWindow(app, language, found, failing);
    }
    const file = writeFindings('accessibility-windows', found);
    assert.deepEqual(failing, [], `${describe(failing)}\n(every finding: ${file})`);
  },
);

test(
  'axe finds nothing serious or critical on the overlay, widget and phone remote pages in Chromium',
  { skip: skipApp || skipScreens },
  async (t) => {
    const token = 'y'.repeat(32);
    const app = await launchApp({ settings: { remote: { enabled: true, token } } });
    t.after(() => app.close());
    await shellInSight(app);
    await dropSound(app, 'Bonk', 1);
    const browser = await launchBrowser();
    t.after(() => browser.close());
    const status = await app.invoke('get_status');
    const pages = {
      overlay: status.overlayUrl,
      'goal widget': `${app.serverBase}/widget/goal`,
      'top widget': `${app.serverBase}/widget/top`,
      'recent widget': `${app.serverBase}/widget/recent`,
      remote: `${app.serverBase}/remote?token=${token}`,
    };
    const found = [];
    const failing = [];
    for (const [where, url] of Object.entries(pages)) {
      const page = await (await browser.newContext()).newPage();
      await page.goto(url);
      if (where === 'remote') {
        await page.waitForSelector('#grid .item');
        // A play's outcome lands in the live region.
        await page.click('#grid .item');
        await page.waitForFunction(() => document.getElementById('said')?.textContent.includes(': '));
      }
      failing.push(...judge(where, await axeInPage(page), found));
      await page.context().close();
    }
    const file = writeFindings('accessibility-pages', found);
    assert.deepEqual(failing, [], `${describe(failing)}\n(every finding: ${file})`);
  },
);
