// Components the main window renders for one event, counted through React's developer-tools
// hook, in jsdom with the real provider over the fake host: the shell with the board of 100
// cards in a main window's layout. An activity entry should redraw only what reads the log; a
// play only the played card and what shows the status.
//
// Before the state came in slices (one context value made afresh on every render), with the
// events of a play batched as here: one activity entry 23 components, a play 30; delivered one
// task each, as the host does, each event was a render of its own. With the slices: 3 (the
// provider and the status pill with its dot) and 16 in one render, one of them a card.
//
// Not a test: node bench/ui/run_vitest.mjs shell
import { act } from 'react';
import { afterAll, expect, test } from 'vitest';
import { AppProvider } from '../../ui/src/app/provider.jsx';
import { MainShell } from '../../ui/src/shell/MainShell.jsx';
import { MainViews } from '../../ui/src/screens.jsx';
import { fakeLayout } from '../../ui/tests/layout.js';
import { benchCards, benchStatus as status, installBenchHost } from './fixture.js';
import { renderedDuring } from '../../ui/tests/render-count.js';
import { render, settle } from '../../ui/tests/render.js';

const CARDS = benchCards(100);
const rows = [];

test('components rendered by one activity entry and one play, in the main window', async () => {
  const layout = fakeLayout({ width: 984, height: 757 });
  const host = installBenchHost(CARDS);
  await render(
    <AppProvider>
      <div data-view style={{ overflowY: 'auto' }}>
        <MainShell views={MainViews} />
      </div>
    </AppProvider>,
  );
  await settle();
  const measure = async (what, events) => {
    const r = await renderedDuring(async () => {
      await act(async () => events.forEach(([name, payload]) => host.emit(name, payload)));
      await settle();
    });
    const cards = r.names.filter((n) => n.startsWith('LibraryCard')).length;
    rows.push([what, r.total, r.commits, cards]);
  };
  const entry = (id) => ['activity', { at: 1, itemId: id, itemName: id, source: 'api', outcome: 'played', detail: '' }];
  await measure('one activity entry', [entry('c3')]);
  await measure('a play (entry and status)', [entry('c3'), ['status', status(['c3'])]]);
  layout.restore();
  expect(rows.length).toBe(2);
}, 300_000);

afterAll(() => {
  console.log(
    ['', 'main window, 100 cards        components   renders   cards', ...rows.map(([what, n, commits, cards]) => `${what.padEnd(28)} ${String(n).padStart(10)} ${String(commits).padStart(9)} ${String(cards).padStart(7)}`)].join('\n'),
  );
});
