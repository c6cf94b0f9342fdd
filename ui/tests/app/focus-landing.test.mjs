// The keyboard focus in the real main window, real X keys through xdotool: after each step that
// takes away the control it was on (an onboarding step moving on, the onboarding closing, a card
// deleted, a pack opened and left) it lands on a named control or heading, never on the page; a
// card saved with Enter is told in a live region; and the unused-sounds offer's buttons have
// names apart from the banner's Close in every language.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { byRole, dropSound, launchApp, skipApp, until, wav } from '../lib/app.mjs';
import { focusWindow, haveXdotool, press, windowNamed } from '../lib/xinput.mjs';
import { queryAllByRole } from '../roles.js';

// What has the focus, by its accessible name; null while the page itself has it.
const FOCUSED = `const e = document.activeElement;
  if (!e || e === document.body || e === document.documentElement) return null;
  const byIds = (e.getAttribute('aria-labelledby') || '').trim().split(/\\s+/).filter(Boolean)
    .map((id) => document.getElementById(id)?.textContent ?? '').join(' ');
  const name = (e.getAttribute('aria-label') || byIds || e.textContent || '').replace(/\\s+/g, ' ').trim();
  return { name, tag: e.tagName, role: e.getAttribute('role') || '', cls: String(e.className) };`;

// Waits for the focus to rest on what `wanted` picks; fails at once naming the page when the
// focus fell there and stayed for the rest of the wait.
async function focusLands(app, wanted, what) {
  let last = null;
  try {
    return await until(what, async () => {
      last = await app.exec(FOCUSED);
      return last && last.name && wanted(last) && last;
    });
  } catch (failure) {
    assert.fail(`${what}: the focus is on ${last ? `“${last.name}” (${last.tag}.${last.cls})` : 'the page itself'}`);
    throw failure;
  }
}

// The accessible names of the buttons a listener can reach under `within` (the open dialog only,
// while one is), as a script expression.
const buttonNames = (within) => `(() => {
  const root = [...document.querySelectorAll('[aria-modal="true"]')].at(-1) ?? ${within};
  const names = [];
  (${queryAllByRole})(root, 'button', { name: (n) => { names.push(n); return false; } });
  return names;
})()`;
// Those names that two or more buttons share.
const SAME_NAMES = `const names = ${buttonNames('document')};
  return [...new Set(names.filter((n, i) => names.indexOf(n) !== i))];`;

const sameNames = (app) => app.exec(SAME_NAMES);

test(
  'by keyboard alone the focus lands on a named control after each onboarding step, its close, a delete and a pack opened and left; a save is told',
  { skip: skipApp || (!haveXdotool && 'xdotool missing') },
  async (t) => {
    // A first start: the onboarding opens by itself, with nothing to give the focus back to. (The
    // starter pack stays out: the board holds the two cards dropped below.)
    const app = await launchApp({
      settings: {
        onboarded: false,
        starterSeeded: true,
        packCleanup: 'done',
        audio: { stream: 'overlay', monitor: false },
      },
    });
    t.after(() => app.close());
    await until('the onboarding', () => app.exec('return !!document.querySelector(".onb-apps")'));
    await dropSound(app, 'Alpha', 1);
    await dropSound(app, 'Bravo', 1);
    focusWindow(app, await until('the main window', () => windowNamed(app, 'Quibbet')));

    // The six apps are one Tab stop, walked with the arrow keys.
    let at = null;
    for (let i = 0; i < 10 && at?.role !== 'radio'; ++i) {
      await press(app, 'Tab');
      at = await app.exec(FOCUSED);
    }
    assert.equal(at?.role, 'radio', 'Tab never reached the apps');
    const first = at.name;
    await press(app, 'Right');
    const second = await focusLands(app, (f) => f.role === 'radio', 'the next app');
    assert.notEqual(second.name, first);
    await press(app, 'Tab');
    assert.notEqual((await app.exec(FOCUSED))?.role, 'radio', 'a second app is a Tab stop of its own');
    await press(app, 'shift+Tab');
    await focusLands(app, (f) => f.name === second.name, 'the app the arrow moved to');
    assert.deepEqual(await sameNames(app), [], 'onboarding step 1');

    // Enter on the app: step 2's heading. Next: step 3's heading.
    await press(app, 'Return');
    await focusLands(app, (f) => f.tag === 'H3' && f.name.startsWith('Add Quibbet to'), "step 2's heading");
    assert.deepEqual(await sameNames(app), [], 'onboarding step 2');
    for (let i = 0; i < 20 && (await app.exec(FOCUSED))?.name !== 'Next'; ++i) await press(app, 'Tab');
    await press(app, 'Return');
    await focusLands(app, (f) => f.tag === 'H3' && f.name === 'Test it', "step 3's heading");
    assert.deepEqual(await sameNames(app), [], 'onboarding step 3');

    // Closed with Escape: the board's first card, as nothing had the focus before.
    await press(app, 'Escape');
    await until('the onboarding closed', () => app.exec('return !document.querySelector(".modal")'));
    await focusLands(app, (f) => f.name.startsWith('Play '), "a card's play button");
    assert.deepEqual(await sameNames(app), [], 'the board');

    // Delete on a card: the next card's play button; on the last card, the toast's Undo.
    const firstCard = (await app.exec(FOCUSED)).name;
    await press(app, 'Delete');
    const next = await focusLands(app, (f) => f.name.startsWith('Play ') && f.name !== firstCard, 'the next card');
    await press(app, 'Delete');
    await until('an empty board', async () => (await app.invoke('get_library')).length === 0);
    await focusLands(app, (f) => f.name.startsWith('Undo Deleted'), "the toast's Undo");
    await press(app, 'Return');
    await focusLands(app, (f) => f.name === next.name, 'the card brought back');

    // Saved with Enter on Save: its name in the polite region.
    const card = (await app.invoke('get_library'))[0];
    await app.exec(
      "document.querySelector('li[data-card=\"' + arguments[0] + '\"] .lib-card__actions button').focus()",
      card.id,
    );
    await press(app, 'Return');
    await until('the editor', () => app.find('.modal .editor'));
    assert.deepEqual(await sameNames(app), [], 'the editor');
    await app.exec(`${byRole('button', { name: 'Save' })}.focus()`);
    await press(app, 'Return');
    await until('the editor closed', () => app.exec('return !document.querySelector(".modal")'));
    await until('the save told', () =>
      app.exec(
        `return [...document.querySelectorAll('[aria-live="polite"], [role="status"]')].some((r) => r.textContent.includes(arguments[0]))`,
        `Saved “${card.name}”`,
      ),
    );
    await focusLands(app, (f) => f.name.startsWith('Edit'), "the card's Edit");

    // Deleted in its editor, the last card takes its Edit button along: the toast's Undo.
    await press(app, 'Return');
    await until('the editor', () => app.find('.modal .editor'));
    await app.exec(`${byRole('button', { name: 'Delete' })}.focus()`);
    await press(app, 'Return');
    await app.exec(`${byRole('button', { name: 'Yes' })}.focus()`);
    await press(app, 'Return');
    await until('the editor closed', () => app.exec('return !document.querySelector(".modal")'));
    await focusLands(app, (f) => f.name.startsWith('Undo Deleted'), "the toast's Undo after a delete in the editor");

    // A pack opened: its heading; "All packs": the tile that was opened.
    await app.exec(`${byRole('button', { name: 'Add memes' })}.click()`);
    const open = await until('a pack tile', () =>
      app.exec(
        'const b = document.querySelector(\'.pack-tile button[aria-label^="Open: "]\'); b?.focus(); return b?.getAttribute("aria-label");',
      ),
    );
    assert.deepEqual(await sameNames(app), [], 'the pack list');
    await press(app, 'Return');
    const pack = open.replace(/^Open: /, '');
    await focusLands(app, (f) => f.tag === 'H3' && f.name === pack, "the pack's heading");
    assert.deepEqual(await sameNames(app), [], 'the pack');
    await app.exec(`${byRole('button', { name: 'All packs' })}.focus()`);
    await press(app, 'Return');
    await focusLands(app, (f) => f.name === open, 'the tile that was opened');
  },
);

const LANGUAGES = JSON.parse(readFileSync(new URL('../../src/i18n/languages.json', import.meta.url), 'utf8')).map(
  (l) => l.code,
);

test(
  "the unused-sounds offer's buttons are named apart from the banner's Close in every language, and declining asks first",
  { skip: skipApp },
  async (t) => {
    // The list an earlier damaged start kept, with its file still in the media folder.
    const app = await launchApp({
      files: { 'library-orphans.json': '["beep.wav"]', 'media/beep.wav': wav(1) },
    });
    t.after(() => app.close());
    const decline = byRole('button', { name: 'Don’t add them' });
    await until('the offer', () => app.exec(`return !!${byRole('button', { name: 'Add them as memes' })}`));
    const banner = 'document.querySelector(".topbar-banner")';
    for (const language of LANGUAGES) {
      const settings = await app.invoke('get_settings');
      await app.invoke('save_settings', { settings: { ...settings, language } });
      await until(`the page in ${language}`, () =>
        app.exec('return document.documentElement.lang === arguments[0]', language),
      );
      const names = await app.exec(`return ${buttonNames(banner)};`);
      assert.equal(names.length, 3, `${language}: ${names}`);
      assert.equal(new Set(names).size, names.length, `${language}: two buttons share a name: ${names.join(' | ')}`);
    }
    const settings = await app.invoke('get_settings');
    await app.invoke('save_settings', { settings: { ...settings, language: 'en' } });
    await until('English', () => app.exec('return document.documentElement.lang === "en"'));

    // Declining asks; the offer ends only on the answer.
    await until('the question', () =>
      app.exec(`${decline}?.click(); return !!${byRole('button', { name: 'Leave them out' })}`),
    );
    assert.equal(await app.exec('return document.activeElement.textContent'), 'Keep the offer');
    await app.exec(`${byRole('button', { name: 'Leave them out' })}.click()`);
    await until('the offer gone', () => app.exec(`return !${byRole('button', { name: 'Add them as memes' })}`));
    assert.equal(await app.exec('return document.activeElement.textContent'), 'Close');
  },
);
