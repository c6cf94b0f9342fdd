// What a screen reader reads of a trim set by keys, taken over AT-SPI from the real window: the
// app starts with its accessibility bridge on (its own AT-SPI bus, under its runtime folder), and
// the focused object of the whole tree is read with gdbus as a reader would find it: its role, its
// name, its description and whether it is marked invalid.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { dropSound, launchApp, skipApp, until } from '../lib/app.mjs';
import { focusWindow, haveXdotool, keys, typeText, windowNamed } from '../lib/xinput.mjs';

const haveGdbus = spawnSync('sh', ['-c', 'command -v gdbus']).status === 0;

// AT-SPI's state bits, as its enum numbers them.
const FOCUSED = 12;
const INVALID_ENTRY = 36;
// and the role of a one-line text field
const ENTRY = 79;

// The app's AT-SPI bus, once its bridge has started one.
function a11yBus(app) {
  const dir = `${app.env.XDG_RUNTIME_DIR}/at-spi`;
  const socket = existsSync(dir) && readdirSync(dir).find((f) => f.startsWith('bus'));
  return socket ? `unix:path=${dir}/${socket}` : null;
}

// The objects of the tree that have the focus, deepest last, read as a screen reader reads them.
function focusedObjects(bus) {
  const call = (dest, path, ...method) =>
    execFileSync('gdbus', ['call', '-a', bus, '-d', dest, '-o', path, '-m', ...method], { timeout: 10000 })
      .toString()
      .trim();
  const text = (answer) => answer.match(/'((?:[^'\\]|\\.)*)'/)?.[1] ?? '';
  const property = (dest, path, name) =>
    call(dest, path, 'org.freedesktop.DBus.Properties.Get', 'org.a11y.atspi.Accessible', name);
  const found = [];
  const visit = (dest, path, depth) => {
    if (depth > 60) return;
    const [low = 0, high = 0] = [...call(dest, path, 'org.a11y.atspi.Accessible.GetState').matchAll(/(\d+)(?=[,\]])/g)]
      .map((m) => Number(m[1]))
      .slice(-2);
    const has = (bit) => (bit < 32 ? low & (1 << bit) : high & (1 << (bit - 32))) !== 0;
    if (has(FOCUSED))
      found.push({
        role: Number(call(dest, path, 'org.a11y.atspi.Accessible.GetRole').match(/uint32 (\d+)/)[1]),
        name: text(property(dest, path, 'Name')),
        description: text(property(dest, path, 'Description')),
        invalid: has(INVALID_ENTRY),
      });
    const children = Number(property(dest, path, 'ChildCount').match(/(\d+)>/)[1]);
    for (let i = 0; i < children; ++i) {
      const child = call(dest, path, 'org.a11y.atspi.Accessible.GetChildAtIndex', String(i)).match(
        /\('([^']+)', objectpath '([^']+)'\)/,
      );
      if (child) visit(child[1], child[2], depth + 1);
    }
  };
  visit('org.a11y.atspi.Registry', '/org/a11y/atspi/accessible/root', 0);
  return found;
}

// The focused field as the reader has it once it reads as `wanted` says.
const readerHas = (bus, wanted, what) =>
  until(what, () => {
    const field = focusedObjects(bus).at(-1);
    return field && wanted(field) && field;
  });

// The app with its bridge on and a card's editor open at `tab`, the window focused.
async function editorWithReader(t, tab) {
  const app = await launchApp({
    settings: { starterSeeded: true, packCleanup: 'done', audio: { stream: 'overlay', monitor: false } },
    env: { NO_AT_BRIDGE: '0' },
  });
  t.after(() => app.close());
  await until('the shell', () => app.exec('return !!document.querySelector(".shell .nav-btn")'));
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
