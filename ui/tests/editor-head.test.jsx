// The card editor's head and its draft: Enter in the name saves, the colours are one Tab stop,
// and changes a restart left unsaved come back with a way to drop them.
import { act } from 'react';
import { afterEach, expect, test, vi } from 'vitest';
import { CardEditor } from '../src/editor/CardEditor.jsx';
import { LibraryBoard } from '../src/board/LibraryBoard.jsx';
import { mountApp } from './app-host.jsx';
import { installFakeHost } from './fake-host.js';
import { installManualClock } from './manual-clock.js';
import { setClock } from '../src/shared/clock.js';
import { click, press, settle } from './render.js';
import { screen } from './roles.js';

afterEach(() => {
  setClock(null);
  delete window.__quibbet;
  document.body.innerHTML = '';
  window.localStorage.clear();
});

const CARD = { id: 'a', name: 'Horn', emoji: '📯', color: 'sky', tags: [], triggers: [], obsActions: [] };

function type(input, text) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  return act(async () => {
    set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const nameField = () => document.querySelector('input.editor-name');
const saved = (app) => app.calls('save_item').map((c) => c.args.item);

test('Enter in the name saves the card and closes the editor', async () => {
  const closed = vi.fn();
  const app = await mountApp(<CardEditor item={CARD} onClose={closed} />, { items: [CARD] });
  await type(nameField(), 'Air horn');
  await press(nameField(), 'Enter');
  await settle();
  expect(saved(app).map((c) => c.name)).toEqual(['Air horn']);
  expect(closed).toHaveBeenCalledOnce();
});

test('the colours are one Tab stop, and the arrows choose among them', async () => {
  await mountApp(<CardEditor item={CARD} onClose={() => {}} />, { items: [CARD] });
  const stops = () =>
    [...document.querySelectorAll('.editor-swatch')].filter((b) => b.tabIndex === 0).map((b) => b.dataset.color);
  expect(stops()).toEqual(['sky']);
  await press(document.querySelector('[data-color="sky"]'), 'ArrowRight');
  expect(stops()).toEqual(['tan']);
  expect(document.activeElement.dataset.color).toBe('tan');
  expect(document.querySelector('[data-color="tan"]').getAttribute('aria-checked')).toBe('true');
  await press(document.activeElement, 'Home');
  expect(stops()).toEqual(['yellow']);
});

test('changes a restart left unsaved open again on the board, and Discard drops them', async () => {
  const first = await mountApp(<LibraryBoard />, { items: [CARD] });
  await click(screen.getByRole('button', { name: 'Edit Horn' }));
  await type(nameField(), 'Air horn');
  // The app ends with the editor open: nothing closes it.
  await first.view.unmount();
  delete window.__quibbet;

  await mountApp(<LibraryBoard />, { items: [CARD] });
  expect(nameField().value).toBe('Air horn');
  expect(document.querySelector('.editor-kept').textContent).toContain(
    'Changes not saved when Quibbet closed are back.',
  );
  await click(screen.getByRole('button', { name: 'Discard changes' }));
  expect(nameField().value).toBe('Horn');
  await click(screen.getByRole('button', { name: 'Cancel' }));
  expect(window.localStorage.getItem('quibbet.editorDraft')).toBeNull();
});

// Each change also goes to the data folder, and a restart whose window storage lost it (a kill
// before it was written) opens it from there; a Cancel drops both copies.
test('the data folder keeps the draft the window storage lost, and Cancel drops both', async () => {
  /** @type {unknown[]} */
  let folder = [];
  const handlers = {
    keep_editor_draft: ({ kept }) => {
      folder = [...folder, kept];
      return null;
    },
  };
  const time = installManualClock();
  installFakeHost({ handlers });
  const first = await mountApp(<LibraryBoard />, { items: [CARD] });
  await click(screen.getByRole('button', { name: 'Edit Horn' }));
  // The first change goes at once, the ones right after it with the next turn.
  await type(nameField(), 'Air');
  expect(folder.at(-1)).toMatchObject({ id: 'a', draft: { name: 'Air' } });
  await type(nameField(), 'Air horn');
  expect(folder.at(-1)).toMatchObject({ draft: { name: 'Air' } });
  await time.advance(250);
  expect(folder.at(-1)).toMatchObject({ id: 'a', draft: { name: 'Air horn' } });
  await first.view.unmount();
  delete window.__quibbet;
  window.localStorage.clear();

  installFakeHost({ handlers: { ...handlers, kept_editor_draft: () => folder.at(-1) } });
  const second = await mountApp(<LibraryBoard />, { items: [CARD] });
  expect(nameField().value).toBe('Air horn');
  await click(screen.getByRole('button', { name: 'Cancel' }));
  expect(folder.at(-1)).not.toHaveProperty('draft');
  await second.view.unmount();
  delete window.__quibbet;

  // Closed without saving: the next start opens nothing, from either copy.
  installFakeHost({ handlers: { ...handlers, kept_editor_draft: () => folder.at(-1) } });
  await mountApp(<LibraryBoard />, { items: [CARD] });
  expect(nameField()).toBeNull();
});
