// The notice of damaged files the start set aside: what came back of the settings and where the
// overlay is, and for a library the next steps that lose nothing, taken only when asked.
import { afterEach, expect, test } from 'vitest';
import { useLibrary } from '../src/app/provider.jsx';
import { MovedAsideNotice } from '../src/shell/MovedAsideNotice.jsx';
import { AdvancedTab } from '../src/settings/AdvancedTab.jsx';
import { BASE_SETTINGS, mountApp } from './app-host.jsx';
import { click, press, settle } from './render.js';
import { screen } from './roles.js';

afterEach(() => {
  delete window.__quibbet;
  document.body.innerHTML = '';
});

const URL = 'http://127.0.0.1:48291/overlay';
const TAB = { settings: BASE_SETTINGS, status: {}, save: () => {}, builtin: { freesound: false, giphy: false } };
const settings = (over) => ({
  file: 'settings.json',
  kept: '/d/settings.json.corrupt-5',
  recovered: 'some',
  reset: [],
  cards: 0,
  ...over,
});
const library = (cards, over = {}) => ({
  file: 'library.json',
  kept: '/d/library.json.corrupt-5',
  recovered: '',
  reset: [],
  fromCopy: [],
  cards,
  beside: 0,
  unreadable: 0,
  earlier: false,
  decided: '',
  broughtBack: 0,
  ...over,
});
const text = () => document.querySelector('.topbar-banner').textContent;

// The board's card names, as the app's library holds them.
function BoardNames() {
  const items = useLibrary();
  return <p id="names">{items.map((c) => c.name).join(',')}</p>;
}

test('damaged settings: what came back, and the overlay address kept or reset', async () => {
  for (const [entry, want, not] of [
    [settings({ recovered: 'copy' }), 'used its last good copy: no setting was lost', 'overlay’s address'],
    [settings({ recovered: 'missing' }), 'was missing, so Quibbet used its last good copy', 'damaged'],
    [settings({ reset: [], fromCopy: ['maxQueue'] }), 'Settings taken from an older copy: 1.', 'no setting was lost'],
    [settings({ reset: ['obs', 'audio'] }), `Settings back at their defaults: 2.`, 'went back to'],
    [settings({ reset: ['overlayPort'] }), `The overlay’s address went back to ${URL}.`, 'unchanged'],
  ]) {
    await mountApp(<MovedAsideNotice />, { status: { movedAside: [entry], overlayUrl: URL } });
    expect(text()).toContain(want);
    if (entry.recovered !== 'missing') expect(text()).toContain(entry.kept);
    expect(text()).not.toContain(not);
    if (entry.reset.length === 2) expect(text()).toContain(`The overlay’s address is unchanged: ${URL}.`);
    document.body.innerHTML = '';
    delete window.__quibbet;
  }
});

test('a damaged library: bringing the memes back only when asked, onto the board at once, and its folder', async () => {
  const back = [
    { id: 'a', name: 'A' },
    { id: 'b', name: 'B' },
    { id: 'c', name: 'C' },
  ];
  const focused = [];
  const onFocus = (e) => focused.push(e.detail);
  window.addEventListener('quibbet:focus-card', onFocus);
  const { calls } = await mountApp(
    <>
      <MovedAsideNotice />
      <BoardNames />
    </>,
    {
      status: { movedAside: [library(3, { beside: 1, unreadable: 2 })] },
      handlers: { bring_back_cards: () => ({ items: back, beside: 1 }), open_data_folder: () => null },
    },
  );
  expect(text()).toContain('Memes still whole in the kept file: 3.');
  expect(text()).toContain('Coming back as a copy beside a meme you changed since: 1.');
  expect(text()).toContain('Too damaged to read, left out: 2.');
  expect(calls('bring_back_cards')).toHaveLength(0);
  await click(screen.getByRole('button', { name: 'Open folder' }));
  expect(calls('open_data_folder')).toHaveLength(1);
  await click(screen.getByRole('button', { name: 'Bring them back' }));
  await settle();
  window.removeEventListener('quibbet:focus-card', onFocus);
  expect(calls('bring_back_cards')).toHaveLength(1);
  expect(text()).toContain('Memes brought back: 3.');
  expect(screen.queryByRole('button', { name: 'Bring them back' })).toBeNull();
  // The board shows them without a reload, and the first gets the focus.
  expect(document.querySelector('#names').textContent).toBe('A,B,C');
  expect(focused).toEqual(['a']);
});

// The offer is the status's: a page opened after the bring-back (a reload, another window)
// offers nothing more, and an offer kept by an earlier start says so.
test('what a later page offers follows the status', async () => {
  for (const [entry, want, offered] of [
    [library(0, { decided: 'broughtBack', broughtBack: 4 }), 'Memes brought back: 4.', false],
    [library(0, { decided: 'declined' }), 'was damaged', false],
    [library(5, { earlier: true }), 'set aside at an earlier start', true],
  ]) {
    await mountApp(<MovedAsideNotice />, { status: { movedAside: [entry] } });
    expect(text()).toContain(want);
    expect(Boolean(screen.queryByRole('button', { name: 'Bring them back' }))).toBe(offered);
    document.body.innerHTML = '';
    delete window.__quibbet;
  }
});

test('declining asks first, says the kept file stays, and then ends the offer for good', async () => {
  const { calls } = await mountApp(<MovedAsideNotice />, {
    status: { movedAside: [library(2)] },
    handlers: { decline_kept_cards: () => null },
  });
  await click(screen.getByRole('button', { name: 'Don’t bring them back' }));
  await settle();
  expect(calls('decline_kept_cards')).toHaveLength(0);
  expect(screen.getByRole('alertdialog').textContent).toContain('The kept file stays in the data folder');
  await click(screen.getByRole('button', { name: 'Keep the offer' }));
  await settle();
  expect(calls('decline_kept_cards')).toHaveLength(0);
  expect(screen.getByRole('button', { name: 'Bring them back' })).toBeTruthy();
  await click(screen.getByRole('button', { name: 'Don’t bring them back' }));
  await click(screen.getByRole('button', { name: 'Leave them out' }));
  await settle();
  expect(calls('decline_kept_cards')).toHaveLength(1);
  expect(calls('bring_back_cards')).toHaveLength(0);
  expect(screen.queryByRole('button', { name: 'Bring them back' })).toBeNull();
});

test('a folder no file manager opened: why, and its path to copy', async () => {
  await mountApp(<MovedAsideNotice />, {
    status: { movedAside: [library(0)] },
    handlers: {
      open_data_folder: () => {
        throw new Error('err.openFolder');
      },
    },
  });
  await click(screen.getByRole('button', { name: 'Open folder' }));
  await settle();
  const alert = screen.getByRole('alert');
  expect(alert.textContent).toContain('No file manager opened the folder. Its path:');
  expect(alert.textContent).toContain('/d');
  expect(screen.getByRole('button', { name: 'Copy', exact: false })).toBeTruthy();
});

test('a library with no whole meme left offers only its folder', async () => {
  await mountApp(<MovedAsideNotice />, { status: { movedAside: [library(0)] } });
  expect(text()).not.toContain('Memes still whole');
  expect(screen.queryByRole('button', { name: 'Bring them back' })).toBeNull();
  expect(screen.getByRole('button', { name: 'Open folder' })).toBeTruthy();
});

// The settings window keeps the offer while it lasts, and says what came back after.
test('the settings window offers the kept cards too', async () => {
  const { calls } = await mountApp(<AdvancedTab {...TAB} />, {
    status: { movedAside: [library(2, { earlier: true })] },
    handlers: { bring_back_cards: () => ({ items: [{ id: 'a', name: 'A' }], beside: 0 }) },
  });
  const row = () =>
    [...document.querySelectorAll('.set-row')].find((r) =>
      r.textContent.includes('Bring back cards from a damaged library'),
    );
  expect(row().textContent).toContain('Memes still whole in the kept file: 2.');
  await click(screen.getByRole('button', { name: 'Bring them back' }));
  await settle();
  expect(calls('bring_back_cards')).toHaveLength(1);
  expect(row().textContent).toContain('Memes brought back: 1.');
  expect(screen.queryByRole('button', { name: 'Bring them back' })).toBeNull();
});

// Sounds a damaged library left in the media folder with no meme: made memes only when asked,
// and the line then says how many, as a later page reads it from the status.
test('sounds no meme uses are added as memes when asked', async () => {
  const made = [
    { id: 'o1', name: 'airhorn' },
    { id: 'o2', name: 'bruh' },
  ];
  const { calls } = await mountApp(
    <>
      <MovedAsideNotice />
      <BoardNames />
    </>,
    {
      status: { movedAside: [library(0, { orphans: 2 })] },
      handlers: { add_orphan_sounds: () => ({ items: made }) },
    },
  );
  expect(text()).toContain('Sound files that no meme uses: 2.');
  expect(calls('add_orphan_sounds')).toHaveLength(0);
  await click(screen.getByRole('button', { name: 'Add them as memes' }));
  await settle();
  expect(calls('add_orphan_sounds')).toHaveLength(1);
  expect(text()).toContain('Sounds added as memes: 2.');
  expect(screen.queryByRole('button', { name: 'Add them as memes' })).toBeNull();
  expect(document.querySelector('#names').textContent).toBe('airhorn,bruh');
  document.body.innerHTML = '';
  delete window.__quibbet;
  await mountApp(<MovedAsideNotice />, { status: { movedAside: [library(0, { orphansAdded: 2 })] } });
  expect(text()).toContain('Sounds added as memes: 2.');
  expect(screen.queryByRole('button', { name: 'Add them as memes' })).toBeNull();
});

// Offered again at a start after the kept library was decided: the line stands alone, without
// the damaged file's words, until the streamer declines it. Declining ends the offer for good, so
// it asks first; Escape keeps the offer, and once answered the focus stays in the banner.
test('files no meme uses offered after the decision stand alone until declined, which asks first', async () => {
  const { calls } = await mountApp(<MovedAsideNotice />, {
    status: { movedAside: [library(0, { kept: '', earlier: true, orphans: 3 })] },
  });
  expect(text()).toContain('Sound files that no meme uses: 3.');
  expect(text()).not.toContain('damaged');
  await click(screen.getByRole('button', { name: 'Don’t add them' }));
  await settle();
  expect(calls('dismiss_orphan_sounds')).toHaveLength(0);
  expect(text()).toContain('Leave these sound files out?');
  expect(document.activeElement.textContent).toBe('Keep the offer');
  await press(document.activeElement, 'Escape');
  await settle();
  expect(document.activeElement.textContent).toBe('Don’t add them');
  await click(screen.getByRole('button', { name: 'Don’t add them' }));
  await settle();
  await click(screen.getByRole('button', { name: 'Leave them out' }));
  await settle();
  expect(calls('dismiss_orphan_sounds')).toHaveLength(1);
  expect(calls('add_orphan_sounds')).toHaveLength(0);
  expect(document.activeElement.textContent).toBe('Close');
  expect(screen.queryByRole('button', { name: 'Add them as memes' })).toBeNull();
});
