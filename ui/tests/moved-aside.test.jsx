// The notice of damaged files the start set aside: what came back of the settings and where the
// overlay is, and for a library the next steps that lose nothing, taken only when asked.
import { afterEach, expect, test } from 'vitest';
import { mountApp } from './app-host.jsx';
import { MovedAsideNotice } from '../src/shell/MovedAsideNotice.jsx';
import { click, settle } from './render.js';
import { screen } from './roles.js';

afterEach(() => {
  delete window.__quibbet;
  document.body.innerHTML = '';
});

const URL = 'http://127.0.0.1:48291/overlay';
const settings = (over) => ({
  file: 'settings.json',
  kept: '/d/settings.json.corrupt-5',
  recovered: 'some',
  reset: [],
  cards: 0,
  ...over,
});
const library = (cards) => ({
  file: 'library.json',
  kept: '/d/library.json.corrupt-5',
  recovered: '',
  reset: [],
  cards,
});
const text = () => document.querySelector('.topbar-banner').textContent;

test('damaged settings: what came back, and the overlay address kept or reset', async () => {
  for (const [entry, want, not] of [
    [settings({ recovered: 'copy' }), 'used its last good copy: no setting was lost', 'overlay’s address'],
    [settings({ reset: ['obs', 'audio'] }), `Settings back at their defaults: 2.`, 'went back to'],
    [settings({ reset: ['overlayPort'] }), `The overlay’s address went back to ${URL}.`, 'unchanged'],
  ]) {
    await mountApp(<MovedAsideNotice />, { status: { movedAside: [entry], overlayUrl: URL } });
    expect(text()).toContain(want);
    expect(text()).toContain(entry.kept);
    expect(text()).not.toContain(not);
    if (entry.reset.length === 2) expect(text()).toContain(`The overlay’s address is unchanged: ${URL}.`);
    document.body.innerHTML = '';
    delete window.__quibbet;
  }
});

test('a damaged library: bringing the memes back only when asked, and its folder', async () => {
  const { calls } = await mountApp(<MovedAsideNotice />, {
    status: { movedAside: [library(3)] },
    handlers: {
      bring_back_cards: () => ({ items: [{ id: 'a' }, { id: 'b' }, { id: 'c' }] }),
      open_data_folder: () => null,
    },
  });
  expect(text()).toContain('Memes still whole in the kept file: 3.');
  expect(calls('bring_back_cards')).toHaveLength(0);
  await click(screen.getByRole('button', { name: 'Open folder' }));
  expect(calls('open_data_folder')).toHaveLength(1);
  await click(screen.getByRole('button', { name: 'Bring them back' }));
  await settle();
  expect(calls('bring_back_cards')).toHaveLength(1);
  expect(text()).toContain('Memes brought back: 3.');
  expect(screen.queryByRole('button', { name: 'Bring them back' })).toBeNull();
});

test('a library with no whole meme left offers only its folder', async () => {
  await mountApp(<MovedAsideNotice />, { status: { movedAside: [library(0)] } });
  expect(text()).not.toContain('Memes still whole');
  expect(screen.queryByRole('button', { name: 'Bring them back' })).toBeNull();
  expect(screen.getByRole('button', { name: 'Open folder' })).toBeTruthy();
});
