// How much of the board an event re-renders: the real provider over the fake host, with the
// cards' renders counted through the one icon only a card's actions draw.
import { afterEach, expect, test, vi } from 'vitest';
import { AppProvider } from '../src/app/provider.jsx';
import { LibraryBoard } from '../src/board/LibraryBoard.jsx';
import { installFakeHost } from './fake-host.js';
import { fakeLayout } from './layout.js';
import { render, settle } from './render.js';

const renders = { headphones: 0 };
vi.mock('../src/design/Icon.jsx', () => ({
  Icon: ({ name }) => {
    if (name === 'headphones') renders.headphones += 1;
    return null;
  },
}));

let layout;
afterEach(() => {
  layout?.restore();
  delete window.__quibbet;
  document.body.innerHTML = '';
});

const CARDS = Array.from({ length: 100 }, (_, i) => ({ id: `c${i}`, name: `Card ${i}`, tags: [] }));

test('an event re-renders only the cards it is about', async () => {
  const host = installFakeHost({
    handlers: {
      get_library: () => CARDS,
      get_settings: () => ({ language: 'en', onboarded: true, audio: { stream: 'overlay', monitor: true } }),
      get_status: () => ({ overlayClients: 1, hotkeyErrors: {}, playing: [] }),
      get_activity: () => [],
    },
  });
  // A view tall enough for every card.
  layout = fakeLayout({ width: 1000, height: 5000 });
  await render(
    <AppProvider>
      <div data-view style={{ overflowY: 'auto' }}>
        <LibraryBoard />
      </div>
    </AppProvider>,
  );
  await settle();
  expect(document.querySelectorAll('.lib-card')).toHaveLength(100);

  const count = async (emit) => {
    renders.headphones = 0;
    emit();
    await settle();
    return renders.headphones;
  };
  expect(await count(() => host.emit('activity', { at: 1, kind: 'play', item: 'c7' }))).toBe(0);
  // A play marks its own card and no other; its end unmarks it.
  expect(await count(() => host.emit('status', { overlayClients: 1, hotkeyErrors: {}, playing: ['c7'] }))).toBe(1);
  expect(document.querySelectorAll('.lib-card.is-playing')).toHaveLength(1);
  expect(await count(() => host.emit('status', { overlayClients: 1, hotkeyErrors: {}, playing: [] }))).toBe(1);
  expect(await count(() => host.emit('library', [...CARDS.slice(0, 5), { ...CARDS[5], name: 'Renamed' }, ...CARDS.slice(6)]))).toBe(1);
}, 120_000); // jsdom renders a hundred cards slowly on a loaded machine
