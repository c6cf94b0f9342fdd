// What a screen reader reads of a trim set by keys, taken over AT-SPI from the real window: the
// app starts with its accessibility bridge on (its own AT-SPI bus, under its runtime folder), and
// the focused object of the whole tree is read with gdbus as a reader would find it: its role, its
// name, its description and whether it is marked invalid.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dropSound, launchApp, openSettings, shellInSight, skipApp, until } from '../lib/app.mjs';
import { focusWindow, haveXdotool, keys, typeText, windowNamed } from '../lib/xinput.mjs';
import { a11yBus, ENTRY, focusedObjects, haveGdbus, readerHas } from '../lib/atspi.mjs';

// The app with its bridge on and a card's editor open at `tab`, the window focused.
async function editorWithReader(t, tab) {
  const app = await launchApp({
    settings: { starterSeeded: true, packCleanup: 'done', audio: { stream: 'overlay', monitor: false } },
    env: { NO_AT_BRIDGE: '0' },
  });
  t.after(() => app.close());
  await shellInSight(app);
  const card = await dropSound(app, 'Beep', 4);
  const bus = await until("the app's accessibility bus", () => a11yBus(app));
  focusWindow(app, await until('the main window', () => windowNamed(app, 'Quibbet')));
  await app.exec(`document.querySelector('li[data-card="${card.id}"] button[aria-label="Edit"]').click()`);
  await until('the editor', () => app.find('.modal .editor'));
  await app.exec(
    `[...document.querySelectorAll('.editor-tabs [role="tab"]')].find((b) => b.textContent.startsWith(${JSON.stringify(tab)})).click()`,
  );
  return { app, bus };
}

// A labelled field's control, found by the words its label shows.
const field = (label) =>
  `[...document.querySelectorAll('label.field')].find((l) => l.querySelector('.label')?.textContent === '${label}').querySelector('input')`;

test(
  "a screen reader reads the trim's fields by their labels alone, and an end before the start with its reason and its invalid mark",
  { skip: skipApp || (!haveXdotool && 'xdotool missing') || (!haveGdbus && 'gdbus missing') },
  async (t) => {
    const { app, bus } = await editorWithReader(t, 'Advanced');

    await app.exec(`${field('Start (s)')}.focus()`);
    keys(app, 'Up', 'Up', 'Up');
    await until('the start stepped', () => app.exec('return document.activeElement.value === "0.3"'));
    // Not "START (S) 0.3": the label's capitals are its look, the number is the field's value.
    const start = await readerHas(bus, (f) => f.role === ENTRY && f.name !== '', 'the start field read');
    assert.deepEqual(start, { role: ENTRY, name: 'Start (s)', description: '', invalid: false });

    await app.exec(`${field('End (s)')}.focus()`);
    typeText(app, '0.2');
    await until('the end typed', () => app.exec('return document.activeElement.value === "0.2"'));
    const end = await readerHas(bus, (f) => f.role === ENTRY && f.invalid, 'the invalid end read');
    assert.deepEqual(end, { role: ENTRY, name: 'End (s)', description: 'End must be after start', invalid: true });
  },
);

test(
  "a field with a hint is read by its label's words alone, with the hint as its description, whatever it holds",
  { skip: skipApp || (!haveXdotool && 'xdotool missing') || (!haveGdbus && 'gdbus missing') },
  async (t) => {
    const { app, bus } = await editorWithReader(t, 'Advanced');
    await until('the tags field', () => app.exec(`return !!${field('Tags')}`));
    await app.exec(`${field('Tags')}.focus()`);
    typeText(app, 'hype, fail');
    await until('the tags typed', () => app.exec('return document.activeElement.value === "hype, fail"'));
    // Not "Tags hype, fail Comma-separated, e.g. hype, fail": the value and the hint are not its name.
    const tags = await readerHas(bus, (f) => f.role === ENTRY && f.name !== '', 'the tags field read');
    assert.deepEqual(tags, {
      role: ENTRY,
      name: 'Tags',
      description: 'Comma-separated, e.g. hype, fail',
      invalid: false,
    });
  },
);

// The app with its bridge on, its window focused, and the settings window open at `tab`.
async function settingsWithReader(t, tab, settings) {
  const language = settings.language ?? 'en';
  const app = await launchApp({
    settings: { starterSeeded: true, packCleanup: 'done', ...settings },
    env: { NO_AT_BRIDGE: '0' },
  });
  t.after(() => app.close());
  await shellInSight(app);
  const bus = await until("the app's accessibility bus", () => a11yBus(app));
  await openSettings(app, tab);
  // (titled in the window's language once its page has it)
  const title = language === 'fr' ? '(Paramètres|Settings)' : 'Settings';
  focusWindow(app, await until('the settings window', () => windowNamed(app, title)));
  await until('the settings page focused', () => app.exec('return document.hasFocus()'));
  return { app, bus };
}

// The element `target` (a script expression) focused, and read as `wanted` says. The reader
// follows a window's focus once a real key has reached it: until it has one, a Shift is pressed.
async function focusRead(app, bus, target, wanted, what, withValue = false) {
  let last;
  try {
    return await until(what, async () => {
      await app.exec(`const e = ${target}; if (document.activeElement !== e) e.focus();`);
      last = focusedObjects(bus, withValue).at(-1);
      if (!last) keys(app, 'shift');
      return last && wanted(last) && last;
    });
  } catch (failure) {
    assert.fail(`${what}: the reader has ${JSON.stringify(last ?? null)}`);
    throw failure;
  }
}

test(
  "the settings' sliders are read by their words with the value as shown, and their switches with their hint lines",
  { skip: skipApp || (!haveXdotool && 'xdotool missing') || (!haveGdbus && 'gdbus missing') },
  async (t) => {
    const { app, bus } = await settingsWithReader(t, 'sound', {
      language: 'fr',
      masterVolume: 0.8,
      audio: { stream: 'overlay', monitor: true, monitorVolume: 0.35 },
    });
    const sliders = await until('the sliders', () =>
      app.exec('return document.querySelectorAll("input[type=range]").length >= 2'),
    );
    assert.ok(sliders);
    // The Monitor switch, with the line under its card's title.
    // (the French table loads after the page: its words come a moment later)
    const monitorName = 'Retour';
    await until('the page in French', () =>
      app.exec('return document.querySelector("#set-route-monitor").textContent === arguments[0]', monitorName),
    );
    const monitor = await focusRead(
      app,
      bus,
      'document.querySelector("#set-route-monitor").closest("section").querySelector("input[type=checkbox]")',
      (f) => f.name === monitorName,
      `the Monitor switch “${monitorName}” read`,
    );
    assert.equal(
      monitor.description,
      await app.exec('return document.querySelector("#set-route-monitor-sub").textContent'),
    );
    assert.notEqual(monitor.description, '');

    // Not "VOLUME GÉNÉRAL 0.8": the label's capitals are its look, the value as the tab shows it.
    for (const [at, name, value] of [
      [0, 'Volume général', '80\u00a0%'],
      [1, 'Volume', '35\u00a0%'],
    ]) {
      const read = await focusRead(
        app,
        bus,
        `document.querySelectorAll("input[type=range]")[${at}]`,
        (f) => f.name === name,
        `the slider “${name}” read`,
        true,
      );
      assert.deepEqual({ name: read.name, value: read.value }, { name, value });
    }

    await app.exec('document.querySelectorAll(".setwin-tab")[0].click()');
    await until('the General tab', () => app.exec('return !!document.querySelector("#set-general")'));
    // Each switch of the tab with the hint of its row, where the row has one.
    const rows = await app.exec(`return [...document.querySelectorAll('.set-row')]
      .filter((r) => r.querySelector('input[type=checkbox]'))
      .map((r) => ({ name: r.querySelector('.set-label').textContent, hint: r.querySelector('.set-hint')?.textContent ?? '' }))`);
    assert.ok(rows.length >= 3, JSON.stringify(rows));
    for (const [i, row] of rows.entries()) {
      const read = await focusRead(
        app,
        bus,
        `[...document.querySelectorAll('.set-row')].filter((r) => r.querySelector('input[type=checkbox]'))[${i}].querySelector('input')`,
        (f) => f.name === row.name,
        `the switch “${row.name}” read`,
      );
      assert.equal(read.description, row.hint, row.name);
    }
    assert.ok(rows.filter((r) => r.hint).length >= 2, JSON.stringify(rows));
  },
);

test(
  "the card's Edit, Preview and favourite and the dialog's Close are each read once, by name alone",
  { skip: skipApp || (!haveXdotool && 'xdotool missing') || (!haveGdbus && 'gdbus missing') },
  async (t) => {
    const { app, bus } = await editorWithReader(t, 'Advanced');
    const reads = [];
    const readFocused = async (selector, what) => {
      await app.exec(`document.querySelector(${JSON.stringify(selector)}).focus()`);
      const read = await readerHas(bus, (f) => f.name !== '' && f.name !== 'Quibbet', what);
      reads.push({ name: read.name, description: read.description });
    };
    await readFocused('.modal .editor-fav', 'the editor’s favourite');
    await readFocused('.modal .modal-head button[aria-label="Close"]', 'the dialog’s Close');
    await app.exec('document.querySelector(".modal .modal-head button[aria-label=\\"Close\\"]").click()');
    await until('the editor closed', async () => !(await app.find('.modal')));
    await readFocused('.lib-card__actions button[aria-label="Edit"]', 'the card’s Edit');
    await readFocused('.lib-card__actions button[aria-label="Preview"]', 'the card’s Preview');
    await readFocused('.lib-card__actions button[aria-pressed]', 'the card’s favourite');
    assert.deepEqual(reads, [
      { name: 'Favorite', description: '' },
      { name: 'Close', description: '' },
      { name: 'Edit Beep', description: '' },
      { name: 'Preview Beep', description: '' },
      { name: 'Add to favorites Beep', description: '' },
    ]);
  },
);
