// Render counts of the library board with 10 000 cards, in jsdom with the real provider over the
// fake host and a main window's layout (a grid 984 px wide in a view 757 px high): how many cards
// render when the board opens, and how many cards and board renders one event causes. A card's
// renders are counted through the one icon only a card's actions draw.
//
// Goal: no card re-rendered by a play it is not part of. Baseline, the board with every card
// mounted: 10 000 cards at opening; a play of a card out of view 2 card renders (marked, then
// unmarked) and 3 board renders; one activity entry 0 and 1; a play in view 2 and 3. With the
// board's window (36 cards mounted) and before the state came in slices: 0 and 3, 0 and 1, 2 and
// 3. Status and activity events are applied once per frame, so the entry and the status of a
// play that come before one frame are one render.
//
// Not a test: node bench/ui/run_vitest.mjs
import { act, Profiler } from 'react';
import { afterAll, expect, test, vi } from 'vitest';
import { AppProvider } from '../../ui/src/app/provider.jsx';
import { LibraryBoard } from '../../ui/src/board/LibraryBoard.jsx';
import { fakeLayout } from '../../ui/tests/layout.js';
import { benchCards, benchStatus as status, installBenchHost } from './fixture.js';
import { render, settle } from '../../ui/tests/render.js';

const renders = { cards: 0, board: 0 };
vi.mock('../../ui/src/design/Icon.jsx', () => ({
  Icon: ({ name }) => {
    if (name === 'headphones') renders.cards += 1;
    return null;
  },
}));

const CARDS = benchCards(10000);
const rows = [];

test('render counts of one play, one activity entry and the opening, with 10 000 cards', async () => {
  const layout = fakeLayout({ width: 984, height: 757 });
  const host = installBenchHost(CARDS);
  await render(
    <AppProvider>
      <div data-view style={{ overflowY: 'auto' }}>
        <Profiler id="board" onRender={() => (renders.board += 1)}>
          <LibraryBoard />
        </Profiler>
      </div>
    </AppProvider>,
  );
  await settle();
  rows.push(['cards mounted at opening', document.querySelectorAll('.lib-card').length, '']);

  const count = async (what, ...events) => {
    renders.cards = 0;
    renders.board = 0;
    for (const [name, payload] of events) {
      await act(async () => host.emit(name, payload));
      await settle();
    }
    rows.push([what, renders.cards, renders.board]);
  };
  // A play as the back end reports it: the activity entry, the status with the card playing,
  // and the status once it has ended.
  const play = (id) => [
    ['activity', { at: 1, itemId: id, itemName: id, source: 'api', outcome: 'played', detail: '' }],
    ['status', status([id])],
    ['status', status()],
  ];
  await count('one play of a card out of view', ...play('c7000'));
  await count('one activity entry', play('c7000')[0]);
  await count('one play of a card in view', ...play('c3'));
  // The entry and the status of a play that reach the page before its next frame.
  renders.cards = 0;
  renders.board = 0;
  await act(async () => {
    for (const [name, payload] of play('c4').slice(0, 2)) host.emit(name, payload);
  });
  await settle();
  rows.push(['a play started within one frame', renders.cards, renders.board]);
  layout.restore();
  expect(rows.length).toBe(5);
}, 300_000);

afterAll(() => {
  console.log(['', 'board with 10 000 cards      cards rendered   board renders', ...rows.map(([what, cards, board]) => `${what.padEnd(32)} ${String(cards).padStart(6)} ${String(board).padStart(14)}`)].join('\n'));
});
