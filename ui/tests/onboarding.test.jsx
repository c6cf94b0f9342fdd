import { afterEach, describe, expect, test, vi } from 'vitest';
import { AppContext } from '../src/app/provider.jsx';
import { makeTranslator } from '../src/i18n/index.js';
import { Onboarding } from '../src/onboarding/Onboarding.jsx';
import { installFakeHost } from './fake-host.js';
import { toastGuard } from './guard.js';
import { render, settle, click } from './render.js';

const t = makeTranslator('en');

afterEach(() => {
  delete window.__quibbet;
  document.body.innerHTML = '';
  localStorage.clear();
});

function makeCtx(over = {}) {
  const notify = vi.fn();
  return {
    t,
    settings: { language: 'en', onboarded: false, streamApp: 'other', obs: { password: '' }, shareUsageData: true },
    status: { overlayClients: 0, overlayUrl: 'http://127.0.0.1:4455/overlay' },
    items: [{ id: 'a', name: 'Airhorn' }],
    notify,
    guard: toastGuard(notify, t),
    saveSettings: vi.fn(async (s) => s),
    addItems: vi.fn(),
    go: vi.fn(),
    ...over,
  };
}

const button = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
const heading = () => document.querySelector('.modal h3')?.textContent;
const tracked = (host, kind) => host.calls.filter((c) => c.cmd === 'analytics_track' && c.args.kind === kind).map((c) => c.args.payload);

async function mount(ctx, onClose = vi.fn()) {
  const view = await render(
    <AppContext.Provider value={ctx}>
      <Onboarding onClose={onClose} />
    </AppContext.Provider>,
  );
  await settle();
  return { ...view, onClose, rerender: (c) => view.rerender(<AppContext.Provider value={c}><Onboarding onClose={onClose} /></AppContext.Provider>) };
}

describe('onboarding', () => {
  test('with an overlay already connected, step 1 moves on once; Back then stays on it', async () => {
    const host = installFakeHost();
    const ctx = makeCtx({ status: { overlayClients: 1, overlayUrl: 'http://x' } });
    await mount(ctx);
    await click(button('Streamlabs Desktop'));
    await settle();
    expect(heading()).toBe('Test it');
    await click(button('Back'));
    await settle();
    expect(heading()).toBe('Add Quibbet to Streamlabs Desktop');
    expect(tracked(host, 'onboarding.step')).toEqual([{ step: 0 }, { step: 1 }, { step: 2 }, { step: 1 }]);
    expect(ctx.saveSettings).toHaveBeenCalledTimes(1);
    expect(ctx.saveSettings.mock.calls[0][0].streamApp).toBe('streamlabs');
  });

  test('an overlay that connects while step 1 waits moves the dialog on', async () => {
    installFakeHost();
    const ctx = makeCtx();
    const view = await mount(ctx);
    await click(button('Other'));
    expect(ctx.saveSettings).not.toHaveBeenCalled();
    expect(heading()).toBe('Add Quibbet to your streaming app');
    expect(document.querySelector('.onb-steps').textContent).toContain('In your streaming app, add a new');
    await view.rerender({ ...ctx, status: { overlayClients: 1, overlayUrl: 'http://x' } });
    await settle();
    expect(heading()).toBe('Test it');
  });

  test('"Yes, I see it" finishes with the toast, the chat card and onboarded saved', async () => {
    const host = installFakeHost();
    const ctx = makeCtx();
    const view = await mount(ctx);
    await click(button('Other'));
    await click(button('Next'));
    await click(button('Play “Airhorn”'));
    await settle();
    expect(host.calls.some((c) => c.cmd === 'test_play_item' && c.args.id === 'a')).toBe(true);
    await click(button('Yes, I see it'));
    await settle();
    expect(view.onClose).toHaveBeenCalled();
    expect(ctx.notify).toHaveBeenCalledWith('All set — Quibbet is on your stream', 'ok');
    expect(localStorage.getItem('quibbet.chatCard')).toBe('pending');
    expect(ctx.saveSettings.mock.calls.at(-1)[0].onboarded).toBe(true);
    expect(tracked(host, 'onboarding.finished')).toEqual([{ skipped: false }]);
  });

  test('the question comes while the play runs; Finish after "nothing happened" is a finished setup', async () => {
    let end;
    installFakeHost({ handlers: { test_play_item: () => new Promise((_, reject) => (end = reject)) } });
    const ctx = makeCtx();
    const view = await mount(ctx);
    await click(button('Other'));
    await click(button('Next'));
    const play = button('Play “Airhorn”');
    play.focus();
    await click(play);
    await settle();
    // Still playing: the question is up, the button keeps the focus and says it is busy.
    expect(document.querySelector('.onb-ask h4').textContent).toBe('Do you see the meme in your streaming app?');
    expect(document.querySelector('.onb-playing').textContent).toBe('Playing on your stream…');
    expect(document.activeElement).toBe(play);
    expect(play.getAttribute('aria-disabled')).toBe('true');
    end('no device');
    await settle();
    await click(button('No, nothing happened'));
    const fix = document.querySelector('.onb-fix').textContent;
    expect(fix).toContain('There is no Quibbet browser source in your streaming app');
    expect(fix).toContain('In your streaming app, add a new');
    expect(fix).not.toContain('OBS');
    await click(button('Finish'));
    await settle();
    expect(view.onClose).toHaveBeenCalled();
    expect(ctx.notify).toHaveBeenCalledWith('All set — Quibbet is on your stream', 'ok');
    expect(localStorage.getItem('quibbet.chatCard')).toBe('pending');
    expect(ctx.saveSettings.mock.calls.at(-1)[0].onboarded).toBe(true);
  });

  test('an empty board installs the first pack that misses cards; Add memes skips to the add view', async () => {
    const host = installFakeHost({
      handlers: {
        list_packs: () => [{ id: 'full', installed: 2, memes: [{}, {}] }, { id: 'starter', installed: 0, memes: [{}] }],
        install_pack: () => [{ id: 'pack-s-1', name: 'Bruh' }],
      },
    });
    const ctx = makeCtx({ items: [] });
    const view = await mount(ctx);
    await click(button('Other'));
    await click(button('Next'));
    await click(button('Add the starter pack'));
    await settle();
    expect(host.calls.find((c) => c.cmd === 'install_pack').args).toEqual({ id: 'starter', itemIds: null });
    expect(ctx.addItems).toHaveBeenCalledWith([{ id: 'pack-s-1', name: 'Bruh' }]);
    expect(ctx.notify).toHaveBeenCalledWith('Added 1 meme', 'ok');
    await click(button('Add memes'));
    await settle();
    expect(ctx.go).toHaveBeenCalledWith('add');
    expect(view.onClose).toHaveBeenCalled();
    expect(ctx.saveSettings.mock.calls.at(-1)[0].onboarded).toBe(true);
    expect(tracked(host, 'onboarding.finished')).toEqual([{ skipped: true }]);
  });

  test('a wrong OBS password reveals the password field; no server shows its chip', async () => {
    installFakeHost({ handlers: { obs_add_overlay: () => Promise.reject('err.obsPassword') } });
    const ctx = makeCtx({ status: { overlayClients: 0, overlayUrl: '' } });
    await mount(ctx);
    await click(button('OBS Studio'));
    expect(document.querySelector('.onb-auto').textContent).toContain('Overlay server isn’t running');
    expect(document.querySelector('.onb-auto input')).toBeNull();
    await click(button('Add to OBS automatically'));
    await settle();
    expect(document.querySelector('.onb-auto input')).not.toBeNull();
    expect(ctx.notify).toHaveBeenCalledTimes(1);
  });

  test('the heard-from question is asked once per installation and never after onboarding', async () => {
    const host = installFakeHost();
    const first = await mount(makeCtx());
    await click(button('YouTube'));
    expect(document.querySelector('.onb-source')).toBeNull();
    expect(tracked(host, 'onboarding.source')).toEqual([{ source: 'youtube' }]);
    await first.unmount();
    await mount(makeCtx());
    expect(document.querySelector('.onb-source')).toBeNull();
    localStorage.clear();
    document.body.innerHTML = '';
    await mount(makeCtx({ settings: { onboarded: true, streamApp: 'meld' } }));
    expect(document.querySelector('.onb-source')).toBeNull();
    expect(button('Meld Studio').getAttribute('aria-checked')).toBe('true');
  });
});
