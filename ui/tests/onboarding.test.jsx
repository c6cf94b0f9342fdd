import { act } from 'react';
import { afterEach, describe, expect, test } from 'vitest';
import { useActions, useLibrary, useView } from '../src/app/provider.jsx';
import { mountApp, toastTexts } from './app-host.jsx';
import { makeTranslator } from '../src/i18n/index.js';
import { streamCauses } from '../src/onboarding/steps.jsx';
import { settle, click } from './render.js';
import { screen, within } from './roles.js';

afterEach(() => {
  delete window.__quibbet;
  document.body.innerHTML = '';
  localStorage.clear();
});

const FIRST_RUN = { onboarded: false, streamApp: 'other', obs: { password: '' }, shareUsageData: true };

const button = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
const heading = () => document.querySelector('.modal h3')?.textContent;
const open = () => heading() !== undefined;
const tracked = (host, kind) =>
  host.calls.filter((c) => c.cmd === 'analytics_track' && c.args.kind === kind).map((c) => c.args.payload);

// The provider opens the dialog itself on a first run; `probe` shows what the window holds.
async function mount({
  settings = {},
  status = { overlayClients: 0, overlayUrl: 'http://127.0.0.1:4455/overlay' },
  items = [{ id: 'a', name: 'Airhorn' }],
  handlers,
} = {}) {
  const probe = {};
  function Probe() {
    probe.view = useView();
    probe.items = useLibrary();
    probe.actions = useActions();
    return null;
  }
  const app = await mountApp(<Probe />, { settings: { ...FIRST_RUN, ...settings }, status, items, handlers });
  const saved = () => app.calls('save_settings').map((c) => c.args.settings);
  return { ...app, probe, saved };
}

describe('onboarding', () => {
  test('with an overlay already connected, step 1 moves on once; Back then stays on it', async () => {
    const app = await mount({ status: { overlayClients: 1, overlayUrl: 'http://x' } });
    const host = app.host;
    await click(button('Streamlabs Desktop'));
    await settle();
    expect(heading()).toBe('Test it');
    await click(button('Back'));
    await settle();
    expect(heading()).toBe('Add Quibbet to Streamlabs Desktop');
    expect(tracked(host, 'onboarding.step')).toEqual([{ step: 0 }, { step: 1 }, { step: 2 }, { step: 1 }]);
    expect(app.saved().map((x) => x.streamApp)).toEqual(['streamlabs']);
  });

  test('an overlay that connects while step 1 waits moves the dialog on', async () => {
    const app = await mount();
    await click(button('Other'));
    expect(app.saved()).toEqual([]);
    expect(heading()).toBe('Add Quibbet to your streaming app');
    expect(document.querySelector('.onb-steps').textContent).toContain('In your streaming app, add a new');
    await act(async () => app.host.emit('status', { ...app.state.status, overlayClients: 1, overlayUrl: 'http://x' }));
    await settle();
    expect(heading()).toBe('Test it');
  });

  test('"Yes, I see it" finishes with the toast, the chat card and onboarded saved', async () => {
    const app = await mount();
    const host = app.host;
    await click(button('Other'));
    await click(button('Next'));
    await click(button('Play “Airhorn”'));
    await settle();
    expect(host.calls.some((c) => c.cmd === 'test_play_item' && c.args.id === 'a')).toBe(true);
    await act(async () => host.emit('status', { ...app.state.status, overlayClients: 1 }));
    await click(button('Yes, I see it'));
    await settle();
    expect(open()).toBe(false);
    expect(toastTexts()).toEqual(['Done — the overlay is connected']);
    expect(localStorage.getItem('quibbet.chatCard')).toBe('pending');
    expect(app.saved().at(-1).onboarded).toBe(true);
    expect(tracked(host, 'onboarding.finished')).toEqual([{ skipped: false }]);
  });

  test('the question comes while the play runs; Finish after "nothing happened" is a finished setup', async () => {
    let end;
    const app = await mount({ handlers: { test_play_item: () => new Promise((_, reject) => (end = reject)) } });
    await click(button('Other'));
    await click(button('Next'));
    const play = button('Play “Airhorn”');
    play.focus();
    await click(play);
    await settle();
    // Still playing: the question is up, the button keeps the focus and says it is busy.
    const setup = within(screen.getByRole('dialog', { name: 'Connect Quibbet to your stream' }));
    expect(setup.getByRole('heading', { level: 4 }).textContent).toBe('Do you see the meme in your streaming app?');
    expect(setup.getByRole('status').textContent).toBe('Playing on your stream…');
    expect(document.activeElement).toBe(play);
    expect(play.getAttribute('aria-disabled')).toBe('true');
    end('no device');
    await settle();
    // The question is told as it comes: it stands in a live region that was there before it.
    expect(setup.getByRole('heading', { level: 4 }).closest('[aria-live="polite"]')).not.toBeNull();
    const no = button('No, nothing happened');
    no.focus();
    await click(no);
    // The answer went with the question: the check that stands in their place has the focus.
    expect(document.activeElement).toBe(setup.getByRole('heading', { name: 'Stream check' }));
    const fix = document.querySelector('.onb-fix').textContent;
    expect(fix).toContain('There is no Quibbet browser source in your streaming app');
    expect(fix).toContain('In your streaming app, add a new');
    expect(fix).not.toContain('OBS');
    await click(button('Finish'));
    await settle();
    expect(open()).toBe(false);
    // Nothing connected: the toast says so, as the status pill does.
    expect(toastTexts()).toContain('Setup finished, but the overlay isn’t connected yet');
    expect(localStorage.getItem('quibbet.chatCard')).toBe('pending');
    expect(app.saved().at(-1).onboarded).toBe(true);
  });

  test('an empty board installs the first pack that misses cards; Add memes skips to the add view', async () => {
    const app = await mount({
      items: [],
      handlers: {
        list_packs: () => [
          { id: 'full', installed: 2, memes: [{}, {}] },
          { id: 'starter', installed: 0, memes: [{}] },
        ],
        install_pack: () => [{ id: 'pack-s-1', name: 'Bruh' }],
      },
    });
    const host = app.host;
    const packReads = () => host.calls.filter((c) => c.cmd === 'list_packs').length;
    await click(button('Other'));
    // The pack list is read when the test step offers the starter pack, not before.
    expect(packReads()).toBe(0);
    await click(button('Next'));
    await settle();
    expect(packReads()).toBe(1);
    await click(button('Add the starter pack'));
    await settle();
    expect(packReads()).toBe(1);
    expect(host.calls.find((c) => c.cmd === 'install_pack').args).toEqual({ id: 'starter', itemIds: null });
    expect(app.probe.items).toEqual([{ id: 'pack-s-1', name: 'Bruh' }]);
    expect(toastTexts()).toEqual(['Added 1 meme']);
    expect(button('Play “Bruh”')).toBeDefined();
    await app.view.unmount();

    const again = await mount({ items: [] });
    await click(button('Other'));
    await click(button('Next'));
    await click(button('Add memes'));
    await settle();
    expect(again.probe.view).toBe('add');
    expect(open()).toBe(false);
    expect(again.saved().at(-1).onboarded).toBe(true);
    expect(tracked(again.host, 'onboarding.finished')).toEqual([{ skipped: true }]);
  });

  test('the overlay address sits in the numbered step that says to paste it', async () => {
    await mount();
    await click(button('Other'));
    const steps = [...document.querySelectorAll('.onb-steps > li')];
    expect(steps[1].textContent).toContain('Paste this link as the URL:');
    expect(steps[1].querySelector('.code__value').textContent).toBe('http://127.0.0.1:4455/overlay');
    expect(document.querySelectorAll('.code')).toHaveLength(1);
  });

  test.each([
    ['other', 0, ['none', 'scene', 'audio']],
    ['other', 1, ['scene', 'audio']],
    ['streamlabs', 1, ['scene', 'audio']],
    ['obs', 0, ['none', 'scene', 'audio', 'muted', 'shutdown']],
    ['obs', 1, ['scene', 'audio', 'muted', 'shutdown']],
  ])('the stream check for %s with %i overlays lists each fix once', (choice, overlays, ids) => {
    const groups = streamCauses(makeTranslator('en'), choice, overlays);
    expect(groups.map((g) => g.id)).toEqual(ids);
    const fixes = groups.map((g) => g.fix);
    expect(new Set(fixes).size).toBe(fixes.length);
    const causes = groups.flatMap((g) => g.causes);
    expect(causes).toHaveLength(overlays > 0 ? 4 : 5);
    // The set-up dialog has no "Fix in OBS" button to press.
    expect(fixes.join(' ')).not.toContain('Fix in OBS');
    if (overlays > 0) expect(causes.join(' ')).not.toMatch(/no Quibbet browser source/);
  });

  test('with no pack in this build "Add the starter pack" says so; a pack with nothing new says that', async () => {
    let packs = [];
    const app = await mount({ items: [], handlers: { list_packs: () => packs, install_pack: () => [] } });
    await click(button('Other'));
    await click(button('Next'));
    await settle();
    await click(button('Add the starter pack'));
    await settle();
    expect(app.host.calls.some((c) => c.cmd === 'install_pack')).toBe(false);
    expect(toastTexts()).toEqual(['This build of Quibbet has no sound packs. Add memes of your own instead.']);
    packs = [{ id: 'starter', installed: 1, memes: [{}] }];
    await act(async () => app.host.emit('library', []));
    await settle();
    await click(button('Add the starter pack'));
    await settle();
    expect(toastTexts().at(-1)).toBe('The starter pack has nothing new to add.');
  });

  test('a wrong OBS password reveals the password field; no server shows its chip', async () => {
    await mount({
      status: { overlayClients: 0, overlayUrl: '' },
      handlers: { obs_add_overlay: () => Promise.reject('err.obsPassword') },
    });
    await click(button('OBS Studio'));
    expect(document.querySelector('.onb-auto').textContent).toContain('Overlay server isn’t running');
    expect(document.querySelector('.onb-auto input')).toBeNull();
    await click(button('Add to OBS automatically'));
    await settle();
    expect(document.querySelector('.onb-auto input')).not.toBeNull();
    expect(toastTexts()).toHaveLength(1);
  });

  test('the heard-from question is asked once per installation and never after onboarding', async () => {
    const first = await mount();
    // The app "Other" and the answer "Other" are read apart.
    expect(screen.queryAllByRole('radio', { name: 'Other' })).toHaveLength(1);
    expect(screen.queryAllByRole('button', { name: 'Other' })).toHaveLength(0);
    expect(screen.queryAllByRole('button', { name: 'Where did you hear about Quibbet? Other' })).toHaveLength(1);
    await click(button('YouTube'));
    expect(document.querySelector('.onb-source')).toBeNull();
    expect(tracked(first.host, 'onboarding.source')).toEqual([{ source: 'youtube' }]);
    await first.view.unmount();
    const second = await mount();
    expect(document.querySelector('.onb-source')).toBeNull();
    await second.view.unmount();
    localStorage.clear();
    document.body.innerHTML = '';
    const later = await mount({ settings: { onboarded: true, streamApp: 'meld' } });
    expect(open()).toBe(false);
    await click({ click: () => later.probe.actions.openOnboarding() });
    await settle();
    expect(document.querySelector('.onb-source')).toBeNull();
    expect(button('Meld Studio').getAttribute('aria-checked')).toBe('true');
  });
});
