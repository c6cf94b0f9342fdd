import { act } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { ACTIVITY_KEPT, AppProvider, useActions, useApp, useStatusNow, useStatusOf } from '../src/app/provider.jsx';
import { toastDetails, toastTexts } from './app-host.jsx';
import { installFakeHost } from './fake-host.js';
import { installManualClock } from './manual-clock.js';
import { REVEAL_LATEST_MS } from '../src/app/window-language.js';
import { setClock } from '../src/shared/clock.js';
import { render, settle, click } from './render.js';

afterEach(() => {
  setClock(null);
  delete window.__quibbet;
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const SETTINGS = { language: 'en', onboarded: true, volume: 1, audio: { stream: 'overlay', monitor: true } };

function hostWithState(extra = {}, label = 'main') {
  return installFakeHost({
    label,
    handlers: {
      get_library: () => [],
      get_settings: () => SETTINGS,
      get_status: () => ({ overlayClients: 1, hotkeyErrors: {} }),
      get_activity: () => [],
      ...extra,
    },
  });
}

async function mount(host) {
  let ctx;
  const actions = [];
  function Probe() {
    ctx = useApp();
    actions.push(useActions());
    return null;
  }
  const view = await render(
    <AppProvider>
      <Probe />
    </AppProvider>,
  );
  await settle();
  return {
    get ctx() {
      return ctx;
    },
    actions,
    view,
    host,
  };
}

describe('AppProvider', () => {
  test("a library change told while the first load is on its way is not undone by the load's older answer", async () => {
    let release;
    const activity = new Promise((resolve) => (release = resolve));
    const host = hostWithState({ get_activity: () => activity });
    const m = await mount(host);
    const saved = [{ id: 'horn', name: 'Horn' }];
    await act(async () => host.emit('library', saved));
    await act(async () => release([]));
    await settle();
    expect(m.ctx.items).toEqual(saved);
  });

  test('useApp outside a provider throws', async () => {
    function Lonely() {
      useApp();
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(render(<Lonely />)).rejects.toThrow('useApp outside AppProvider');
  });

  test('subscribes before loading, in order, and ends the subscriptions on unmount', async () => {
    const host = hostWithState();
    const m = await mount(host);
    const loads = host.log.findIndex((e) => e.cmd);
    expect(host.log.slice(0, loads).map((e) => e.listen)).toEqual([
      'status',
      'library',
      'activity',
      'live-changed',
      'settings',
    ]);
    expect(host.calls.slice(0, 4).map((c) => c.cmd)).toEqual([
      'get_library',
      'get_settings',
      'get_status',
      'get_activity',
    ]);
    for (const e of ['status', 'library', 'activity', 'live-changed', 'settings', 'open-feedback', 'tip-alert'])
      expect(host.listenerCount(e)).toBe(1);
    expect(m.ctx.settings).toEqual(SETTINGS);
    await act(async () => host.emit('activity', { at: 1, outcome: 'played' }));
    await settle();
    expect(m.ctx.activity).toEqual([{ at: 1, outcome: 'played' }]);
    await m.view.unmount();
    await settle();
    expect(host.listenerCount('status')).toBe(0);
  });

  test('the status and activity of one frame are applied together, newest first; the operations keep one identity', async () => {
    const host = hostWithState({ get_activity: () => [{ at: 0, outcome: 'played' }] });
    const m = await mount(host);
    await act(async () => host.emit('activity', { at: 1, outcome: 'played' }));
    await act(async () => host.emit('status', { overlayClients: 1, hotkeyErrors: {}, playing: ['a'] }));
    await act(async () => host.emit('activity', { at: 2, outcome: 'queued' }));
    await act(async () => host.emit('status', { overlayClients: 2, hotkeyErrors: {}, playing: ['a'] }));
    await settle();
    expect(m.ctx.activity.map((e) => e.at)).toEqual([2, 1, 0]);
    expect(m.ctx.status.overlayClients).toBe(2);
    // A flood's frame keeps the newest entries the log holds, newest first.
    const flood = 3 * ACTIVITY_KEPT + 50;
    for (let at = 3; at < 3 + flood; at++) host.emit('activity', { at, outcome: 'played' });
    await settle();
    expect(m.ctx.activity.length).toBe(ACTIVITY_KEPT);
    expect(m.ctx.activity[0].at).toBe(flood + 2);
    expect(m.ctx.activity.at(-1).at).toBe(flood + 3 - ACTIVITY_KEPT);
    await act(() => m.ctx.notify('hello'));
    await act(async () => host.emit('settings', { ...SETTINGS, language: 'de' }));
    await settle();
    expect(m.actions.length).toBeGreaterThan(3);
    expect(new Set(m.actions).size).toBe(1);
  });

  test('a reader of one status field draws when that field changes, not for the rest of the status', async () => {
    const host = hostWithState();
    const seen = [];
    let now;
    const pick = (s) => s && { clients: s.overlayClients, errors: s.hotkeyErrors };
    function Reader() {
      const picked = useStatusOf(pick);
      now = useStatusNow();
      seen.push(picked);
      return null;
    }
    await render(
      <AppProvider>
        <Reader />
      </AppProvider>,
    );
    await settle();
    const drawn = seen.length;
    expect(seen.at(-1)).toEqual({ clients: 1, errors: {} });
    // A play changes only `playing`; the fresh but equal hotkeyErrors object is the same data.
    host.emit('status', { overlayClients: 1, hotkeyErrors: {}, playing: ['a'] });
    await settle();
    expect(seen.length).toBe(drawn);
    expect(now().playing).toEqual(['a']);
    host.emit('status', { overlayClients: 1, hotkeyErrors: { a: 'taken' }, playing: [] });
    await settle();
    expect(seen.at(-1)).toEqual({ clients: 1, errors: { a: 'taken' } });
    host.emit('status', { overlayClients: 0, hotkeyErrors: { a: 'taken' }, playing: [] });
    await settle();
    expect(seen.at(-1)).toEqual({ clients: 0, errors: { a: 'taken' } });
    expect(seen.length).toBe(drawn + 2);
  });

  test.each([
    // first load, language: the window comes in sight once both are in, and after a failed load too
    ['answered', 'de'],
    ['failed', 'en'],
  ])('a window out of sight at its start comes in sight when its load has %s (%s)', async (load, language) => {
    document.documentElement.classList.add('is-starting');
    const m = await mount(
      hostWithState(
        load === 'failed'
          ? { get_settings: () => Promise.reject('disk on fire') }
          : { get_settings: () => ({ ...SETTINGS, language }) },
      ),
    );
    await vi.waitFor(() => expect(document.documentElement.classList.contains('is-starting')).toBe(false));
    expect(m.ctx.t.language).toBe(language);
  });

  test('a window whose first load never answers comes in sight after a while all the same', async () => {
    const clock = installManualClock();
    document.documentElement.classList.add('is-starting');
    await mount(hostWithState({ get_settings: () => new Promise(() => {}) }));
    expect(document.documentElement.classList.contains('is-starting')).toBe(true);
    await act(() => clock.advance(REVEAL_LATEST_MS, settle));
    expect(document.documentElement.classList.contains('is-starting')).toBe(false);
  });

  test('a failed first load shows one error toast with Report and sets nothing', async () => {
    const m = await mount(hostWithState({ get_status: () => Promise.reject('disk on fire') }));
    expect(toastTexts()).toEqual(['disk on fire']);
    expect(document.querySelector('.toast--error button').textContent).toBe(m.ctx.t('feedback.report'));
    expect(m.ctx.settings).toBeNull();
  });

  test.each([
    ['err.obsNotRunning', false],
    ['err.overlayNotReady', false],
    ['offline', false],
    ['disk on fire', true],
    // Addresses and files of the streamer's own choosing.
    ['err.url.private{"host":"127.0.0.1"}', false],
    ['err.url.unknownHost{"host":"no-such-host.invalid"}', false],
    ['err.import.notSound{"name":"cut.wav"}', false],
    ['err.url.twitchChanged', true],
    ['err.url.private{"host":"127.0.0.1"}; disk on fire', true],
  ])('a guarded failure %s offers Report: %s', async (failure, report) => {
    const m = await mount(hostWithState());
    await act(() => m.ctx.guard(() => Promise.reject(failure)));
    await settle();
    expect(document.querySelectorAll('.toast--error')).toHaveLength(1);
    expect(document.querySelectorAll('.toast--error button')).toHaveLength(report ? 1 : 0);
  });

  test.each([
    // failure, line, detail: the tip service's own words only behind "Details"
    [
      { code: 'no_stream', message: 'No such stream' },
      'Quibbet Tips couldn’t do this right now. Try again in a moment.',
      'No such stream',
    ],
    [
      { code: 'network', message: 'err.live.network' },
      'Can’t reach Quibbet Tips. Check your internet connection and try again.',
      '',
    ],
    ['disk on fire', 'Something went wrong: disk on fire', ''],
  ])('a guarded failure %o is told in the app’s words', async (failure, line, detail) => {
    const m = await mount(hostWithState());
    await act(() => m.ctx.guard(() => Promise.reject(failure)));
    await settle();
    expect(toastTexts()).toEqual([line]);
    expect(toastDetails()).toEqual([detail]);
  });

  test('at most four toasts; errors get Report unless asked not to; each goes after its time', async () => {
    vi.useFakeTimers();
    const m = await mount(hostWithState());
    await act(() => [1, 2, 3, 4, 5].forEach((n) => m.ctx.notify(`t${n}`)));
    await settle();
    expect(toastTexts()).toEqual(['t2', 't3', 't4', 't5']);
    await act(() => m.ctx.notify('plain error', 'error', { report: false }));
    await settle();
    expect(document.querySelectorAll('.toast--error button')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(2600));
    await settle(); // the removal renders through React's scheduler, outside the advance
    expect(toastTexts()).toEqual(['plain error']);
    await act(() => vi.advanceTimersByTimeAsync(3400));
    await settle();
    expect(toastTexts()).toEqual([]);
  });

  test('two quick edits from the same stale settings both reach the back end', async () => {
    const saves = [];
    const m = await mount(
      hostWithState({
        save_settings: ({ settings }) => (
          saves.push(settings),
          { saved: settings, hotkeyProblems: { __panic: 'taken' } }
        ),
      }),
    );
    const stale = m.ctx.settings;
    await act(() => {
      const first = m.ctx.saveSettings({ ...stale, volume: 0.5 });
      const second = m.ctx.saveSettings({ ...stale, audio: { ...stale.audio, monitor: false } });
      return Promise.all([first, second]);
    });
    await settle();
    expect(saves[1]).toEqual({ ...SETTINGS, volume: 0.5, audio: { stream: 'overlay', monitor: false } });
    expect(m.ctx.status.hotkeyErrors).toEqual({ __panic: 'taken' });
  });

  test('a settings event arriving while a save is queued becomes its merge base', async () => {
    let refuse;
    const saves = [];
    const host = hostWithState({
      save_settings: ({ settings }) => {
        saves.push(settings);
        if (saves.length === 1) return new Promise((_, no) => (refuse = no));
        return { saved: settings, hotkeyProblems: {} };
      },
    });
    const m = await mount(host);
    await act(async () => {
      const first = m.ctx.saveSettings({ ...SETTINGS, volume: 0 }).catch(() => {});
      const second = m.ctx.saveSettings({ ...SETTINGS, audio: { stream: 'overlay', monitor: false } });
      await vi.waitFor(() => expect(saves).toHaveLength(1), { interval: 1 });
      await act(async () => host.emit('settings', { ...SETTINGS, language: 'sv' }));
      refuse('busy');
      await first;
      await second;
    });
    expect(saves[1]).toEqual({ ...SETTINGS, language: 'sv', audio: { stream: 'overlay', monitor: false } });
  });

  test('a refused save is told in the window language, what failed behind Details', async () => {
    const detail = 'writing /d/library.json.tmp: Input/output error';
    const m = await mount(
      hostWithState({ save_item: () => Promise.reject(`err.save.failed${JSON.stringify({ detail })}`) }),
    );
    expect(await act(() => m.ctx.guard(() => m.ctx.saveItem({ id: 'a', name: 'Boom' })))).toBeUndefined();
    await settle();
    expect(toastTexts()).toEqual([m.ctx.t('err.save.failed')]);
    expect(toastDetails()).toEqual([detail]);
  });

  test('a failed save is told once, however the caller waits for it, and the chain goes on', async () => {
    let n = 0;
    const m = await mount(
      hostWithState({
        save_settings: ({ settings }) =>
          ++n === 1 ? Promise.reject('err.noOverlay') : { saved: settings, hotkeyProblems: {} },
        save_item: () => Promise.reject('disk full'),
      }),
    );
    // A guarded save sees nothing to report: the save told it already.
    expect(await act(() => m.ctx.guard(() => m.ctx.saveSettings({ ...SETTINGS, volume: 0 })))).toBeUndefined();
    expect(await act(() => m.ctx.patchSettings({ volume: 0.2 }))).toMatchObject({ volume: 0.2 });
    expect(await act(() => m.ctx.guard(() => m.ctx.saveItem({ id: 'a', name: 'Boom' })))).toBeUndefined();
    await settle();
    expect(toastTexts()).toEqual([m.ctx.t('connections.obs.noOverlay.anyApp'), 'disk full']);
  });

  test('a patch saves only its keys into the newest record, whatever copy the caller held', async () => {
    const saves = [];
    const host = hostWithState({
      save_settings: ({ settings }) => (saves.push(settings), { saved: settings, hotkeyProblems: {} }),
    });
    const m = await mount(host);
    await act(() => m.ctx.saveSettings({ ...SETTINGS, volume: 0.5 }));
    await act(async () => host.emit('settings', { ...SETTINGS, volume: 0.5, language: 'sv' }));
    // Back to a value the shown record already has, and one nested key next to the others.
    await act(() => m.ctx.patchSettings({ volume: 0.5, audio: { monitor: false } }));
    expect(saves.at(-1)).toEqual({
      ...SETTINGS,
      volume: 0.5,
      language: 'sv',
      audio: { stream: 'overlay', monitor: false },
    });
  });

  test('signed in while the tip session holds a credential: the streamer is read, followed and dropped with it', async () => {
    let reads = 0;
    let live = { state: 'off' };
    const host = hostWithState({
      live_status: () => live,
      streamer_get: () => ({ slug: 'ann', read: ++reads, settings: { language: 'en' } }),
    });
    const m = await mount(host);
    const count = (cmd) => host.calls.filter((c) => c.cmd === cmd).length;
    const change = (state) => act(() => host.emit('live-changed', (live = { state })));
    expect(m.ctx.signedIn).toBe(false);
    expect(count('streamer_get')).toBe(0);
    expect(host.listenerCount('streamer-changed')).toBe(0);

    await change('connecting');
    await settle();
    expect(m.ctx.signedIn).toBe(true);
    expect(m.ctx.streamer).toMatchObject({ slug: 'ann', read: 1 });
    expect(count('live_status')).toBe(2);
    // A refused credential is still held: the account stays, and its reading reports the refusal.
    await change('authError');
    await settle();
    expect(m.ctx.signedIn).toBe(true);
    expect(count('streamer_get')).toBe(1);
    await act(async () => host.emit('streamer-changed', null));
    await settle();
    expect(m.ctx.streamer.read).toBe(2);

    await change('off');
    await settle();
    expect(m.ctx.signedIn).toBe(false);
    expect(m.ctx.streamer).toBeNull();
    expect(host.listenerCount('streamer-changed')).toBe(0);
  });

  test('a read of the account that left before a menu change was answered keeps the newer menu', async () => {
    const menu = (version, price) => ({ version, count: 1, items: [{ id: 'a', kind: 'meme', name: 'A', price }] });
    let reads = 0;
    let answer;
    const host = hostWithState({
      live_status: () => ({ state: 'connecting' }),
      streamer_get: () =>
        ++reads === 1
          ? { slug: 'ann', read: 1, menu: menu(1, 300), settings: { language: 'en' } }
          : new Promise((resolve) => (answer = resolve)),
    });
    const m = await mount(host);
    await settle();
    expect(m.ctx.streamer.menu.version).toBe(1);
    await act(async () => host.emit('streamer-changed', null));
    // The menu change is answered while that read is on its way, and the read then brings the old menu.
    await act(async () => m.actions.at(-1).setStreamer({ ...m.ctx.streamer, menu: menu(2, 350) }));
    await act(async () => answer({ slug: 'ann', read: 2, menu: menu(1, 300), settings: { language: 'en' } }));
    await settle();
    expect(m.ctx.streamer).toMatchObject({ read: 2, menu: { version: 2, items: [{ price: 350 }] } });
    // A later read that has the change is taken whole.
    await act(async () => host.emit('streamer-changed', null));
    await act(async () => answer({ slug: 'ann', read: 3, menu: menu(3, 400), settings: { language: 'en' } }));
    await settle();
    expect(m.ctx.streamer).toMatchObject({ read: 3, menu: { version: 3, items: [{ price: 400 }] } });
  });

  test('a repeated tip moves to the top; no toast while the tips view is open and focused', async () => {
    const host = hostWithState();
    const m = await mount(host);
    vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    await act(async () => host.emit('tip-alert', { seq: 1, tip: { name: 'Ann', amount: 500, currency: 'usd' } }));
    await act(async () => host.emit('tip-alert', { seq: 2, tip: { name: '', amount: 300, currency: 'usd' } }));
    await act(() => m.ctx.setTipsViewOpen(true));
    await act(async () => host.emit('tip-alert', { seq: 1, tip: { name: 'Ann', amount: 500, currency: 'usd' } }));
    await settle();
    expect(m.ctx.tipFeed.map((e) => e.seq)).toEqual([1, 2]);
    expect(toastTexts()).toEqual([
      m.ctx.t('tips.toast', { name: 'Ann', amount: '$5.00' }),
      m.ctx.t('tips.toast', { name: m.ctx.t('tips.anonymous'), amount: '$3.00' }),
    ]);
  });

  test('play outcomes and the delete of a card twice at once', async () => {
    let answer;
    const host = hostWithState({
      get_library: () => [{ id: 'a', name: 'Boom' }],
      play_item: () => 'cooldown:2 s',
      delete_items: () => new Promise((ok) => (answer = ok)),
    });
    const m = await mount(host);
    await act(() => m.ctx.play('a'));
    await settle();
    expect(toastTexts()).toEqual([m.ctx.t('play.notPlayed', { reason: `${m.ctx.t('outcome.cooldown')}: 2 s` })]);
    const [first, second] = await act(async () => {
      const once = m.ctx.deleteItems(['a']);
      const again = await m.ctx.deleteItems(['a']);
      answer({ batch: 'b1', items: [{ id: 'a', name: 'Boom' }], undoMs: 15000 });
      return [await once, again];
    });
    expect(second).toBe(false);
    expect(first).toBe(true);
    await settle();
    expect(m.ctx.items).toEqual([]);
    expect(host.calls.filter((c) => c.cmd === 'delete_items')).toHaveLength(1);
    await click(
      [...document.querySelectorAll('.toast button')].find((b) => b.textContent.startsWith(m.ctx.t('delete.undo'))),
    );
    await settle();
    expect(host.calls.filter((c) => c.cmd === 'restore_items').map((c) => c.args)).toEqual([{ batch: 'b1' }]);
    expect(m.ctx.items).toEqual([{ id: 'a', name: 'Boom' }]);
  });

  test("a delete's toast holds under the focus or the pointer and keeps its undo alive; it ends where the card was", async () => {
    const clock = installManualClock();
    let expired = false;
    const host = hostWithState({
      get_library: () => [
        { id: 'a', name: 'Boom' },
        { id: 'b', name: 'Clap' },
      ],
      delete_items: () => ({ batch: 'b1', items: [{ id: 'a', name: 'Boom' }], undoMs: 15000 }),
      keep_deleted: () => (expired ? Promise.reject('UNDO_EXPIRED: nothing to restore') : null),
    });
    const m = await mount(host);
    // The board's card that followed the deleted one.
    document.body.insertAdjacentHTML(
      'beforeend',
      '<div class="lib-card" data-card-id="b"><button class="lib-card__play">Play Clap</button></div>',
    );
    const keeps = () => host.calls.filter((c) => c.cmd === 'keep_deleted').length;
    const toast = () => document.querySelector('.toast');
    const pointer = (type) => act(async () => toast().dispatchEvent(new Event(type, { bubbles: true })));

    await act(() => m.ctx.deleteItems(['a']));
    await settle();
    await act(async () => toast().querySelector('button').focus());
    await act(() => clock.advance(40000, settle));
    expect(toastTexts()).toEqual(['Deleted: Boom']);
    expect(keeps()).toBe(5); // when held, then every 10 s

    // Focus gone, pointer in: still held. Both gone: its full time again, then it goes.
    await pointer('pointerover');
    await act(async () => document.body.querySelector('.lib-card__play').focus());
    await act(() => clock.advance(30000, settle));
    expect(toastTexts()).toEqual(['Deleted: Boom']);
    await pointer('pointerout');
    await act(() => clock.advance(14999, settle));
    expect(toastTexts()).toEqual(['Deleted: Boom']);
    await act(() => clock.advance(1, settle));
    expect(toastTexts()).toEqual([]);

    // An undo the back end no longer keeps ends its toast; the focus in it goes to the card.
    await act(() =>
      m.ctx.setItems([
        { id: 'a', name: 'Boom' },
        { id: 'b', name: 'Clap' },
      ]),
    );
    await act(() => m.ctx.deleteItems(['a']));
    await settle();
    expired = true;
    await act(async () => toast().querySelector('button').focus());
    await act(() => clock.advance(100, settle));
    await settle();
    expect(toastTexts()).toEqual([]);
    expect(document.activeElement).toBe(document.querySelector('.lib-card__play'));
  });

  test("a delete that leaves no card to go to gives the focus to its toast's Undo as it comes, no frame later", async () => {
    installManualClock();
    const host = hostWithState({
      get_library: () => [{ id: 'a', name: 'Boom' }],
      delete_items: () => ({ batch: 'b1', items: [{ id: 'a', name: 'Boom' }], undoMs: 15000 }),
    });
    const m = await mount(host);
    document.body.focus();
    await act(() => m.ctx.deleteItems(['a'], { takeFocus: true }));
    expect(document.activeElement?.textContent).toBe('UndoCtrl+Z');
  });

  test('a refused reorder is told and the library read again; an order answered is taken', async () => {
    const cards = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
    let refuse = true;
    const host = hostWithState({
      get_library: () => cards,
      reorder_items: ({ ids }) => (refuse ? Promise.reject('disk full') : ids.map((id) => ({ id }))),
    });
    const m = await mount(host);
    const reads = () => host.calls.filter((c) => c.cmd === 'get_library').length;
    await act(() => m.ctx.reorderItems(['c', 'a', 'b']));
    await settle();
    expect(toastTexts()).toEqual(['disk full']);
    expect(reads()).toBe(2);
    expect(m.ctx.items.map((c) => c.id)).toEqual(['a', 'b', 'c']);
    refuse = false;
    await act(() => m.ctx.reorderItems(['b', 'c', 'a']));
    await settle();
    expect(m.ctx.items.map((c) => c.id)).toEqual(['b', 'c', 'a']);
    expect(reads()).toBe(2);
  });

  test('the streamer account follows the language; an answer overtaken by a newer change is dropped', async () => {
    const answers = [];
    let saved = SETTINGS;
    const host = hostWithState({
      get_settings: () => saved,
      live_status: () => ({ state: 'online' }),
      streamer_get: () => ({ slug: 'ann', settings: { language: 'en' } }),
      streamer_save_profile: ({ profile }) =>
        new Promise((ok) => answers.push(() => ok({ slug: 'ann', settings: profile.settings }))),
    });
    const m = await mount(host);
    await settle();
    expect(m.ctx.streamer.settings.language).toBe('en');
    await act(async () => host.emit('settings', (saved = { ...SETTINGS, language: 'de' })));
    await settle();
    await act(async () => host.emit('settings', (saved = { ...SETTINGS, language: 'sv' })));
    await settle();
    const sent = host.calls
      .filter((c) => c.cmd === 'streamer_save_profile')
      .map((c) => c.args.profile.settings.language);
    expect(sent).toEqual(['de', 'sv']);
    await act(async () => answers[1]());
    await act(async () => answers[0]());
    await settle();
    expect(m.ctx.streamer.settings.language).toBe('sv');
  });

  test('only the main window sends the account its language, on opening and on a change', async () => {
    let saved = { ...SETTINGS, language: 'de' };
    const handlers = {
      get_settings: () => saved,
      live_status: () => ({ state: 'online' }),
      // An answer that spells the language its own way, as the service may.
      streamer_get: () => ({ slug: 'ann', settings: { language: 'DE' } }),
      streamer_save_profile: () => ({ slug: 'ann', settings: {} }),
    };
    const sent = (host) => host.calls.filter((c) => c.cmd === 'streamer_save_profile').length;
    const settingsWindow = hostWithState(handlers, 'settings');
    const m = await mount(settingsWindow);
    await settle();
    expect(m.ctx.streamer).toMatchObject({ slug: 'ann' });
    await act(async () => settingsWindow.emit('settings', (saved = { ...SETTINGS, language: 'fr' })));
    await settle();
    expect(sent(settingsWindow)).toBe(0);
  });

  test('the language goes once per change, whatever the answer holds; a failure is retried a few times, each wait longer', async () => {
    const clock = installManualClock();
    let saved = { ...SETTINGS, language: 'de' };
    let fail = false;
    const host = hostWithState({
      get_settings: () => saved,
      live_status: () => ({ state: 'online' }),
      streamer_get: () => ({ slug: 'ann', settings: {} }),
      // A service that leaves the language out of its answer.
      streamer_save_profile: () =>
        fail ? Promise.reject({ code: 'network', message: 'down' }) : { slug: 'ann', settings: {} },
    });
    const m = await mount(host);
    await settle();
    const sent = () =>
      host.calls.filter((c) => c.cmd === 'streamer_save_profile').map((c) => c.args.profile.settings.language);
    await act(() => clock.advance(60_000, settle));
    expect(sent()).toEqual(['de']);
    expect(m.ctx.streamer).toEqual({ slug: 'ann', settings: {} });

    fail = true;
    await act(async () => host.emit('settings', (saved = { ...SETTINGS, language: 'fr' })));
    await settle();
    expect(sent()).toEqual(['de', 'fr']);
    for (const wait of [5000, 10_000, 20_000]) {
      const count = sent().length;
      await act(() => clock.advance(wait - 1, settle));
      expect(sent()).toHaveLength(count);
      await act(() => clock.advance(1, settle));
      expect(sent()).toHaveLength(count + 1);
    }
    await act(() => clock.advance(600_000, settle));
    expect(sent()).toEqual(['de', 'fr', 'fr', 'fr', 'fr']);
    expect(m.ctx.streamerError).toMatchObject({ code: 'network' });
  });
});
