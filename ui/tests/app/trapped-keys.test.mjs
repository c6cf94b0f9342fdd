// Real X keys in the real main window, as a keyboard sends them (xdotool on the test's own
// display, not WebDriver's keys): Shift+Tab reaches the page as X's ISO_Left_Tab, which WebKitGTK
// hands over with the key "Unidentified", and must still stay inside each dialog and menu; a delete
// on a full board is undone with Ctrl+Z alone; and after each action that takes its own button away
// a screen reader finds a focused object with a name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { byRole, launchApp, skipApp, until } from '../lib/app.mjs';
import { a11yBus, haveGdbus, readerHas, withReader } from '../lib/atspi.mjs';
import { focusWindow, haveXdotool, press, windowNamed } from '../lib/xinput.mjs';

// library.json as the app writes it.
const libraryText = (cards) =>
  '[\n  ' + cards.map((c) => JSON.stringify(c, null, 2).replace(/\n/g, '\n  ')).join(',\n  ') + '\n]';
const cards = (n) => Array.from({ length: n }, (_, i) => ({ id: `card-${i}`, name: `Card ${i}` }));

// What has the focus: its accessible name and whether the topmost open dialog holds it.
const FOCUSED = `const e = document.activeElement;
  if (!e || e === document.body) return null;
  const dialog = [...document.querySelectorAll('[aria-modal="true"]')].at(-1);
  return { name: (e.getAttribute('aria-label') || e.textContent || '').replace(/\\s+/g, ' ').trim(),
    inDialog: !!dialog && dialog.contains(e), menu: !!document.querySelector('.lib-menu') };`;
const focused = (app) => app.exec(FOCUSED);

// Gives the focus to the first control of the topmost dialog, then presses Shift+Tab.
async function shiftTabFromFirst(app, what) {
  await until(`${what} open`, () => app.exec('return !!document.querySelector(\'[aria-modal="true"]\')'));
  await app.exec(
    "[...document.querySelectorAll('[aria-modal=\"true\"]')].at(-1).querySelector('button:not([disabled])').focus()",
  );
  await press(app, 'shift+Tab');
  const at = await focused(app);
  assert.ok(at?.inDialog, `${what}: Shift+Tab left the dialog for ${JSON.stringify(at)}`);
}

const reached = { skip: skipApp || (!haveXdotool && 'xdotool missing') };

for (const language of ['en', 'fi']) {
  test(
    `Shift+Tab from the first control stays inside onboarding, the editor and a card's menu (${language})`,
    reached,
    async (t) => {
      const app = await launchApp({
        settings: { onboarded: false, starterSeeded: true, packCleanup: 'done', language },
        files: { 'library.json': libraryText(cards(3)) },
      });
      t.after(() => app.close());
      await until('the onboarding', () => app.exec('return !!document.querySelector(".onb-apps")'));
      focusWindow(app, await until('the main window', () => windowNamed(app, 'Quibbet')));
      await shiftTabFromFirst(app, 'the onboarding');

      await press(app, 'Escape');
      await until('the onboarding closed', () => app.exec('return !document.querySelector(".modal")'));
      await app.exec('document.querySelector(\'li[data-card="card-1"] .lib-card__actions button\').focus()');
      await press(app, 'Return');
      await shiftTabFromFirst(app, 'the editor');
      await press(app, 'Escape');
      await until('the editor closed', () => app.exec('return !document.querySelector(".modal")'));

      // A menu is left by Tab either way, the focus back on the card it was opened from.
      await app.exec('document.querySelector(\'li[data-card="card-1"] .lib-card__play\').focus()');
      const play = (await focused(app)).name;
      await press(app, 'shift+F10');
      await until("the card's menu", async () => (await focused(app))?.menu);
      await press(app, 'shift+Tab');
      await until('the menu closed on the card', async () => {
        const at = await focused(app);
        return at && !at.menu && at.name === play;
      });
    },
  );
}

test('on a board of 200 cards a delete is undone by keyboard alone: Delete, then Ctrl+Z', reached, async (t) => {
  const app = await launchApp({
    settings: { starterSeeded: true, packCleanup: 'done' },
    files: { 'library.json': libraryText(cards(200)) },
  });
  t.after(() => app.close());
  await until('the board', () => app.exec('return !!document.querySelector(".lib-card__play")'));
  focusWindow(app, await until('the main window', () => windowNamed(app, 'Quibbet')));
  for (let i = 0; i < 60 && (await focused(app))?.name !== 'Play Card 0'; ++i) await press(app, 'Tab');
  assert.equal((await focused(app))?.name, 'Play Card 0', 'Tab never reached the first card');
  await press(app, 'Delete');
  await until('the card deleted', async () => (await app.invoke('get_library')).length === 199);
  await until('the next card focused', async () => (await focused(app))?.name === 'Play Card 1');
  const undo = await app.exec(
    `return ${byRole('button', { name: 'Undo Deleted: Card 0' })}?.getAttribute('aria-keyshortcuts')`,
  );
  assert.equal(undo, 'Control+Z', "the toast's Undo names its key");
  await press(app, 'ctrl+z');
  await until('the card back', async () => (await app.invoke('get_library')).length === 200);
  await until('the card brought back focused', async () => (await focused(app))?.name === 'Play Card 0');
  const library = await app.invoke('get_library');
  assert.equal(library[0].id, 'card-0', 'the card is back at its place');
});

test(
  "a screen reader finds a named focus after onboarding's No, a pack's Add all and its Remove",
  { skip: reached.skip || (!haveGdbus && 'gdbus missing') },
  async (t) => {
    const app = await launchApp({
      settings: { onboarded: false, starterSeeded: true, packCleanup: 'done' },
      files: { 'library.json': libraryText(cards(1)) },
      env: withReader,
    });
    t.after(() => app.close());
    await until('the onboarding', () => app.exec('return !!document.querySelector(".onb-apps")'));
    const bus = await until("the app's accessibility bus", () => a11yBus(app));
    focusWindow(app, await until('the main window', () => windowNamed(app, 'Quibbet')));
    const pressOn = async (role, name) => {
      await until(`“${name}”`, () => app.exec(`const b = ${byRole(role, { name })}; b?.focus(); return !!b`));
      await press(app, 'Return');
    };
    const readsNamed = (what, wanted) =>
      readerHas(bus, (f) => f.name !== '' && wanted(f.name), `${what}: a focused object with a name`);

    await pressOn('radio', 'Other');
    await pressOn('button', 'Next');
    await pressOn('button', 'Play “Card 0”');
    await pressOn('button', 'No, nothing happened');
    await readsNamed("onboarding's No", (n) => n === 'Stream check');
    await press(app, 'Escape');
    await until('the onboarding closed', () => app.exec('return !document.querySelector(".modal")'));

    await pressOn('button', 'Add memes');
    const addAll = await until('a pack to add', () =>
      app.exec(`const b = [...document.querySelectorAll('.pack-tile .pack-actions .btn--yellow')][0];
        b?.focus(); return b && b.closest('.pack-tile').querySelector('[data-pack-open]').getAttribute('aria-label');`),
    );
    await press(app, 'Return');
    await until('the pack added', () => app.exec(`return !!${byRole('button', { name: 'Remove pack' })}`));
    await readsNamed("a pack's Add all", (n) => n === addAll);

    await pressOn('button', 'Remove pack');
    await until('the question', () => app.exec('return !!document.querySelector(".modal")'));
    await app.exec(
      "[...document.querySelectorAll('.modal-foot button')].find((b) => b.textContent === 'Remove pack').focus()",
    );
    await press(app, 'Return');
    await until('the pack removed', () => app.exec(`return !${byRole('button', { name: 'Remove pack' })}`));
    await readsNamed("a pack's Remove", (n) => n === addAll);
  },
);
