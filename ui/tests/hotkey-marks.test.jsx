// A shortcut the desktop holds on another key than the one typed: the card and the settings
// show the desktop's key, other marks stay plain problems.
import { expect, test } from 'vitest';
import { desktopHeldKey } from '../src/app/keyed-text.js';
import { cardView } from '../src/board/LibraryCard.jsx';

test.each([
  ['err.hotkeyMoved{"key":"Ctrl+Shift+K"}', 'Ctrl+Shift+K', true],
  ['err.hotkey', null, true],
  [undefined, null, false],
])('the mark %j shows the desktop key %j', (mark, held, problem) => {
  expect(desktopHeldKey(mark)).toBe(held);
  const item = { id: 'c', name: 'Horn', hotkey: 'Ctrl+Alt+KeyH' };
  const status = { hotkeyErrors: mark === undefined ? {} : { c: mark } };
  const view = cardView(item, { status, streamer: null, language: 'en', missing: new Set() });
  expect([view.heldKey, view.keyError]).toEqual([held, problem]);
});
