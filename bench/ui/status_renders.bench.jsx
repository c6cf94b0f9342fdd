// Components one status event re-renders, counted through React's developer-tools hook, in jsdom
// with the real provider over the fake host: the main window on the stream view, the card editor
// open on a card, and the settings window. The event is the commonest, a card starting to play:
// only what shows the playing (the pill, the pause and stop buttons) should draw again; plays come
// several times a minute while a stream runs, and each needless render is the editor lagging under
// the streamer's typing.
//
// When screens read the joined useApp value and the whole status: the stream view 33 components,
// the card editor 40 (all of it), the settings window 13. Reading the slices and, of the status,
// only the fields they show (useStatusOf): 6 (the provider, the pill with its dot, the pause
// button, the stop button with its icon), 1 and 1 (the provider alone).
//
// Not a test: node bench/ui/run_vitest.mjs status
import { act } from 'react';
import { afterAll, expect, test } from 'vitest';
import { AppProvider } from '../../ui/src/app/provider.jsx';
import { MainShell } from '../../ui/src/shell/MainShell.jsx';
import { MainViews } from '../../ui/src/screens.jsx';
import { CardEditor } from '../../ui/src/editor/CardEditor.jsx';
import { SettingsWindow } from '../../ui/src/settings/SettingsWindow.jsx';
import { installFakeHost } from '../../ui/tests/fake-host.js';
import { benchCards, benchStatus } from './fixture.js';
import { renderedDuring } from '../../ui/tests/render-count.js';
import { click, render, settle } from '../../ui/tests/render.js';

const CARDS = benchCards(20);
const rows = [];

const scenes = [
  ['main window, stream view', 'main', () => <MainShell views={MainViews} />, () => click([...document.querySelectorAll('.nav-btn')].find((b) => b.textContent.includes('Stream')))],
  ['card editor', 'main', () => <CardEditor item={CARDS[3]} onClose={() => {}} />, null],
  ['settings window', 'settings', () => <SettingsWindow />, null],
];

test.each(scenes)('components one status event renders: %s', async (what, label, scene, open) => {
  const host = installFakeHost({
    label,
    handlers: {
      get_library: () => CARDS,
      get_settings: () => ({ language: 'en', onboarded: true, audio: { stream: 'overlay', monitor: true } }),
      get_status: () => benchStatus(),
      get_activity: () => [],
    },
  });
  const view = await render(<AppProvider>{scene()}</AppProvider>);
  await settle();
  if (open) await open();
  await settle();
  const r = await renderedDuring(async () => {
    await act(async () => host.emit('status', benchStatus(['c3'])));
    await settle();
  });
  rows.push([what, r.total, r.commits, Object.entries(r.counts).map(([name, n]) => (n > 1 ? `${name}×${n}` : name)).join(' ')]);
  await view.unmount();
  expect(r.commits).toBeGreaterThan(0);
}, 300_000);

afterAll(() => {
  console.log(['', 'one status event              components   renders', ...rows.map(([what, n, commits, names]) => `${what.padEnd(28)} ${String(n).padStart(10)} ${String(commits).padStart(9)}\n    ${names}`)].join('\n'));
});
