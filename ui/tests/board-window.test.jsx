// The board mounts only the cards in view plus a margin, and what the streamer does with the
// keyboard and the selection still reaches the cards that are not mounted.
import { act } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { AppProvider } from '../src/app/provider.jsx';
import { setClock } from '../src/shared/clock.js';
import { LibraryBoard } from '../src/board/LibraryBoard.jsx';
import { PULSE_MS } from '../src/board/LibraryCard.jsx';
import { gridWindow, UNMEASURED_CARDS } from '../src/board/gridWindow.js';
import { MainShell } from '../src/shell/MainShell.jsx';
import { STOP_LAG_MS } from '../src/shell/TopbarButtons.jsx';
import { MainViews } from '../src/screens.jsx';
import { installFakeHost } from './fake-host.js';
import { fakeLayout } from './layout.js';
import { renderedDuring } from './render-count.js';
import { press, render, settle } from './render.js';

const renders = { headphones: 0 };
vi.mock('../src/design/Icon.jsx', () => ({
  Icon: ({ name }) => {
    if (name === 'headphones') renders.headphones += 1;
    return null;
  },
}));

test.each([
  // 1000 px wide: 6 columns of 153 px, rows 233 px high until a card is measured, 249 px apart.
  [
    'the top of the board',
    { count: 10000, width: 1000, viewTop: 0, viewHeight: 600 },
    { columns: 6, first: 0, last: 30, padTop: 0 },
  ],
  [
    'row 100 at the top of the view',
    { count: 10000, width: 1000, viewTop: 24900, viewHeight: 600 },
    { first: 588, last: 630, padTop: 98 * 249 },
  ],
  [
    'the grid still below the fold',
    { count: 10000, width: 1000, viewTop: -700, viewHeight: 600 },
    { first: 0, last: 12 },
  ],
  [
    'the end: the last short row, nothing below',
    { count: 10, width: 1000, viewTop: 0, viewHeight: 600, rowHeight: 200 },
    { first: 0, last: 10, padBottom: 0 },
  ],
  [
    'a measured row height',
    { count: 10000, width: 1000, viewTop: 2160, viewHeight: 600, rowHeight: 200 },
    { first: 48, last: 90, padTop: 8 * 216 },
  ],
  [
    'narrower than two columns',
    { count: 50, width: 200, viewTop: 0, viewHeight: 600, rowHeight: 300 },
    { columns: 1, first: 0, last: 4 },
  ],
  [
    'no layout yet',
    { count: 10000, width: 0, viewTop: 0, viewHeight: 0 },
    { measured: false, columns: 1, first: 0, last: UNMEASURED_CARDS },
  ],
])('grid window: %s', (_, input, want) => {
  expect(gridWindow(input)).toMatchObject(want);
});

const CARDS = Array.from({ length: 10000 }, (_, i) => ({ id: `c${i}`, name: `Card ${i}`, tags: [] }));
const status = (playing = []) => ({ overlayClients: 1, hotkeyErrors: {}, playing });

let layout;
let frames;
let timers;
let host;
beforeEach(() => {
  frames = [];
  timers = [];
  // Frames run only when a test runs them, and timers never on their own: a test runs the one it
  // looks at.
  setClock({ frame: (fn) => frames.push(fn), setTimeout: (fn, ms) => timers.push({ fn, ms }), clearTimeout: () => {} });
  layout = fakeLayout({ width: 1000, height: 600 });
  host = installFakeHost({
    handlers: {
      get_library: () => CARDS,
      get_settings: () => ({ language: 'en', onboarded: true, audio: { stream: 'overlay', monitor: true } }),
      get_status: () => status(),
      get_activity: () => [],
      reorder_items: ({ ids }) => ids.map((id) => CARDS.find((c) => c.id === id)),
      delete_items: ({ ids }) => ({ batch: 'b1', items: CARDS.filter((c) => ids.includes(c.id)), undoMs: 15000 }),
      keep_deleted: () => null,
    },
  });
});
afterEach(() => {
  layout.restore();
  setClock();
  delete window.__quibbet;
  document.body.innerHTML = '';
});

const mounted = () => [...document.querySelectorAll('.lib-grid > li')].map((li) => li.dataset.card);
const runFrames = () =>
  act(async () => {
    for (const fn of frames.splice(0)) fn();
  });
const scroll = (top) => act(async () => layout.scrollTo(top));

async function openBoard(board = <LibraryBoard />) {
  await render(
    <AppProvider>
      <div data-view style={{ overflowY: 'auto' }}>
        {board}
      </div>
    </AppProvider>,
  );
  await settle();
}

test('scrolling mounts the rows in view and a margin; the padding keeps the whole height', async () => {
  await openBoard();
  expect(mounted()).toEqual(CARDS.slice(0, 30).map((c) => c.id));
  const grid = document.querySelector('.lib-grid');
  const rows = Math.ceil(10000 / 6);
  const standIn = () => Number(grid.style.paddingBottom.match(/([\d.]+)px/)[1]);
  expect(standIn()).toBe((rows - 5) * 249);

  await scroll(24900);
  expect(mounted()).toEqual(CARDS.slice(588, 630).map((c) => c.id));
  expect(grid.style.paddingTop).toBe(`${98 * 249}px`);
  // The end of the board: the last row is short and nothing stands in below it.
  await scroll((rows - 2) * 249);
  expect(mounted().at(-1)).toBe('c9999');
  expect(standIn()).toBe(0);
}, 120_000);

test('an event re-renders only the mounted cards it is about', async () => {
  await openBoard();
  const count = async (emit) => {
    renders.headphones = 0;
    await act(async () => emit());
    await settle();
    return renders.headphones;
  };
  expect(await count(() => host.emit('activity', { at: 1, itemId: 'c3', outcome: 'played' }))).toBe(0);
  // A play marks its own card and no other, and none while that card is not mounted; its end
  // unmarks it.
  expect(await count(() => host.emit('status', status(['c5000'])))).toBe(0);
  expect(await count(() => host.emit('status', status(['c5000', 'c3'])))).toBe(1);
  expect(document.querySelectorAll('.lib-card.is-playing')).toHaveLength(1);
  expect(await count(() => host.emit('status', status(['c5000'])))).toBe(1);
  expect(
    await count(() =>
      host.emit('library', [...CARDS.slice(0, 5), { ...CARDS[5], name: 'Renamed' }, ...CARDS.slice(6)]),
    ),
  ).toBe(1);
  // Scrolling to the playing card mounts it marked.
  await scroll(833 * 249);
  expect(document.querySelector('li[data-card="c5000"] .lib-card.is-playing')).not.toBe(null);
}, 120_000);

test('the events the host hands over together are one render that asks for no frame; STOP follows in one of its own', async () => {
  await openBoard(<MainShell views={MainViews} />);
  expect(mounted().length).toBeGreaterThan(6);
  const cards = (r) => r.names.filter((n) => n.startsWith('LibraryCard')).length;
  const playing = () => document.querySelectorAll('.lib-card.is-playing').length;
  const stopShown = () => !document.querySelector('.stop-btn').classList.contains('is-idle');
  // One call of the host with the events it gathered. Neither a requested frame nor a picture
  // put into or taken out of the page may come of it: either keeps the web view's frame clock
  // running for a while after.
  const batch = (...events) =>
    renderedDuring(async () => {
      const pictures = [];
      const watch = new MutationObserver((changes) => {
        for (const c of changes) {
          for (const n of [...c.addedNodes, ...c.removedNodes]) {
            if (n instanceof Element && (n.matches('svg') || n.querySelector('svg'))) pictures.push(n);
          }
        }
      });
      watch.observe(document.body, { childList: true, subtree: true });
      await act(async () => events.forEach(([name, payload]) => host.emit(name, payload)));
      expect(frames).toEqual([]);
      await settle();
      watch.disconnect();
      expect(pictures).toEqual([]);
    });

  const activity = await batch(
    ['activity', { at: 1, itemId: 'c3', outcome: 'played' }],
    ['activity', { at: 2, itemId: 'c4', outcome: 'cooldown' }],
  );
  expect(activity.commits).toBe(1);
  expect(cards(activity)).toBe(0);
  // The provider that holds the log and the status pill (with its dot) that reads it.
  expect(new Set(activity.names)).toEqual(new Set(['AppProvider', 'Slices', 'StatusPill', 'StatusDot']));

  // A play: its activity entry and its status make one render of the played card only.
  const play = await batch(['activity', { at: 3, itemId: 'c3', outcome: 'played' }], ['status', status(['c3'])]);
  expect(play.commits).toBe(1);
  expect(cards(play)).toBe(1);
  expect(playing()).toBe(1);
  // The grid redraws for the play; the board around it (its toolbar, tags and the grid's
  // measuring of the cards' layout) does not.
  expect(play.names).toContain('BoardGrid');
  expect(
    play.names.filter((n) => ['PauseButton', 'LibraryBoard', 'BoardToolbar', 'TagChips', 'BoardHead'].includes(n)),
  ).toEqual([]);
  // STOP shows a moment later, in a commit of its own: drawn in the same frame as the card, the
  // window would draw all the page between the top bar and the card.
  const followStop = async () => {
    const lag = timers.filter((x) => x.ms === STOP_LAG_MS);
    expect(lag).toHaveLength(1);
    timers = timers.filter((x) => x.ms !== STOP_LAG_MS);
    const shown = stopShown();
    const r = await renderedDuring(async () => {
      await act(async () => lag[0].fn());
      await settle();
    });
    expect(r.commits).toBe(1);
    expect(r.names.filter((n) => n !== 'Icon')).toEqual(['StopButton']);
    expect(frames).toEqual([]);
    expect(stopShown()).toBe(!shown);
  };
  expect(stopShown()).toBe(false);
  await followStop();

  // A status the board and the buttons do not show (OBS started streaming) leaves them alone.
  const other = await batch(['status', { ...status(['c3']), obsStreaming: true }]);
  expect(other.commits).toBe(1);
  expect(
    other.names.filter((n) => ['LibraryBoard', 'StopButton', 'PauseButton'].includes(n) || n.startsWith('LibraryCard')),
  ).toEqual([]);
  // The play's end: one commit unmarks the card, and STOP hides after it.
  const ended = await batch(['status', { ...status([]), obsStreaming: true }]);
  expect(ended.commits).toBe(1);
  expect(cards(ended)).toBe(1);
  expect(playing()).toBe(0);
  expect(stopShown()).toBe(true);
  await followStop();
  expect(stopShown()).toBe(false);
}, 120_000);

test('a card that starts playing pulses once, by a timer, and not with reduced motion', async () => {
  await openBoard();
  const card = () => document.querySelector('li[data-card="c3"] .lib-card');
  const start = async (playingNow) => {
    await act(async () => host.emit('status', status(playingNow)));
    await settle();
  };
  await start(['c3']);
  expect(card().className).toBe('lib-card is-playing is-starting');
  const pulse = timers.at(-1);
  expect(pulse.ms).toBe(PULSE_MS);
  await act(async () => pulse.fn());
  expect(card().className).toBe('lib-card is-playing');
  await start([]);
  expect(card().className).toBe('lib-card');

  const matchMedia = window.matchMedia;
  window.matchMedia = (q) => ({ matches: q === '(prefers-reduced-motion: reduce)' });
  try {
    await start(['c3']);
    expect(card().className).toBe('lib-card is-playing');
  } finally {
    window.matchMedia = matchMedia;
  }
}, 120_000);

test('a play that found its media gone marks its card and is told in a toast', async () => {
  await openBoard();
  await act(async () => {
    host.emit(
      'library',
      CARDS.map((c) => (c.id === 'c3' ? { ...c, sound: { file: 'c3.mp3' } } : c)),
    );
    host.emit('activity', {
      at: 1,
      itemId: 'c3',
      itemName: 'Card 3',
      outcome: 'played',
      detail: 'err.mediaMissing{"files":"c3.mp3"}',
    });
  });
  await settle();
  await runFrames();
  await settle();
  expect([...document.querySelectorAll('.lib-card__missing')].map((m) => m.closest('li').dataset.card)).toEqual(['c3']);
  expect(document.body.textContent).toContain('“Card 3” played without its missing file c3.mp3.');
}, 120_000);

test('Ctrl+A and Shift+click ranges take cards that are not mounted', async () => {
  await openBoard();
  await act(async () => document.querySelector('.lib-toolbar .btn:not(.btn--yellow)').click());
  await act(async () => document.querySelector('button[aria-label="Select Card 2"]').click());
  await scroll(100 * 249);
  const far = document.querySelector('button[aria-label="Select Card 601"]');
  await act(async () => far.dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true })));
  expect(document.querySelector('.lib-selectbar__count').textContent).toBe('600 selected');
  await press(document.body, 'a', { ctrlKey: true });
  expect(document.querySelector('.lib-selectbar__count').textContent).toBe('10000 selected');
}, 120_000);

test('a card moved or deleted from the keyboard keeps the focus where it lands, scrolled into view', async () => {
  await openBoard();
  // Card 24 sits in row 4, in the margin below the view: Alt+ArrowDown moves it two rows past the
  // mounted ones; the view follows it and its play button gets the focus.
  for (const from of [document.querySelector('li[data-card="c24"] .lib-card__play'), null]) {
    await press(from || document.activeElement, 'ArrowDown', { altKey: true });
    await settle();
    await runFrames();
  }
  const reorders = host.calls.filter((c) => c.cmd === 'reorder_items');
  expect(reorders.at(-1).args.ids.indexOf('c24')).toBe(36);
  expect(document.activeElement.getAttribute('aria-label')).toBe('Play Card 24');
  const view = document.querySelector('[data-view]');
  expect(view.scrollTop).toBe(6 * 249 + 233 - 600);

  // The last card deleted: on the next frame the focus goes to the card now last, scrolled back
  // into view from wherever the view is then.
  await scroll((Math.ceil(10000 / 6) - 2) * 249);
  await press(document.querySelector('li[data-card="c9999"] .lib-card__play'), 'Delete');
  await settle();
  await scroll(0);
  await runFrames();
  expect(document.activeElement.getAttribute('aria-label')).toBe('Play Card 9998');
}, 120_000);

test('Ctrl+Z on the board undoes the last delete while its toast offers it, and the card brought back takes the focus', async () => {
  host.handlers.restore_items = () => ({ items: [CARDS[5]] });
  await openBoard();
  const ctrlZ = (at) => press(at, 'z', { code: 'KeyZ', ctrlKey: true });
  const restores = () => host.calls.filter((c) => c.cmd === 'restore_items').length;
  await press(document.querySelector('li[data-card="c5"] .lib-card__play'), 'Delete');
  await settle();
  await runFrames();
  expect(document.activeElement.getAttribute('aria-label')).toBe('Play Card 6');
  // The toast tells the key beside its Undo.
  const undo = document.querySelector('.toast button');
  expect(undo.getAttribute('aria-keyshortcuts')).toBe('Control+Z');
  expect(undo.textContent).toBe('UndoCtrl+Z');

  // Not from a field, nor behind a dialog.
  const search = document.querySelector('.lib-search');
  await ctrlZ(search);
  document.body.insertAdjacentHTML('beforeend', '<div aria-modal="true" id="asking"></div>');
  await ctrlZ(document.activeElement);
  document.getElementById('asking').remove();
  expect(restores()).toBe(0);

  await ctrlZ(document.querySelector('li[data-card="c6"] .lib-card__play'));
  await settle();
  for (let i = 0; i < 3; ++i) await runFrames();
  expect(restores()).toBe(1);
  expect(document.activeElement.getAttribute('aria-label')).toBe('Play Card 5');
  // Its toast is gone with it: a second Ctrl+Z has nothing to undo.
  await ctrlZ(document.activeElement);
  expect(restores()).toBe(1);
}, 120_000);
