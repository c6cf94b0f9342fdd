// The main shell in Chromium over the fake desktop bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artefactDir, baseState, card, openApp, skipScreens, useScreens } from '../lib/screen.mjs';

const env = useScreens({ before, after });

const NOW = Date.parse('2030-01-01T00:00:00Z');

describe('main shell', { skip: skipScreens }, () => {
  test('the status pill puts the overlay problem first and drops a missed meme after ten minutes', async (t) => {
    const state = baseState({ activity: [{ at: NOW - 5 * 60000, itemName: 'Boom', outcome: 'offline', detail: '' }] });
    state.status.overlayClients = 0;
    state.settings.streamApp = 'obs';
    const app = await openApp(env.browser, env.server.url, { state, clock: true });
    t.after(app.close);
    const { page } = app;
    const pill = page.locator('.statuspill__btn');
    await pill.click();
    const rows = page.locator('.statuspill__row');
    assert.deepEqual(await rows.evaluateAll((r) => r.map((x) => x.dataset.problem)), ['overlay', 'obs']);
    await page.keyboard.press('Escape');

    // On stream now: the missed meme is listed until it is ten minutes old (checked every 30 s).
    await app.emit('status', { ...state.status, overlayClients: 1, obs: { state: 'connected', detail: '' } });
    await pill.click();
    assert.deepEqual(await rows.evaluateAll((r) => r.map((x) => x.dataset.problem)), ['missed']);
    assert.match(await pill.getAttribute('class'), /statuspill__btn--bad/);
    await page.clock.runFor(5 * 60000 + 30000);
    await page.getByText('All good: memes reach your stream.').waitFor();
    assert.match(await pill.getAttribute('class'), /statuspill__btn--ok/);
  });

  test('an available update on stream: green pill with a note and an info row', async (t) => {
    const state = baseState();
    state.status.update = { version: '0.5.0', notes: '' };
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const pill = app.page.locator('.statuspill__btn');
    await pill.click();
    assert.match(await pill.getAttribute('class'), /statuspill__btn--ok.*statuspill__btn--note/);
    assert.equal(await app.page.locator('.statuspill__row--info[data-problem="update"]').count(), 1);
  });

  test('held tips badge the window while tips are on; the settings shortcut skips text fields', async (t) => {
    const state = baseState({ items: [card('a', 'Boom')], live: { held: [{ seq: 1 }, { seq: 2 }] } });
    state.settings.tipsEnabled = true;
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    await page.getByLabel('Tips waiting for approval: 2').waitFor();
    const badge = async () => (await app.calls('set_badge_count')).map((c) => c.args.value);
    assert.deepEqual((await badge()).slice(-1), [2]);
    await app.emit('settings', { ...state.settings, tipsEnabled: false });
    await page.waitForFunction(() => !document.querySelector('.nav-count'));
    assert.deepEqual((await badge()).slice(-1), [null]);

    await page.getByRole('searchbox').focus();
    await page.keyboard.press('Control+Comma');
    assert.equal((await app.calls('open_settings')).length, 0);
    await page.locator('body').click({ position: { x: 700, y: 600 } });
    await page.keyboard.press('Control+Comma');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'open_settings'));
    assert.deepEqual((await app.calls('open_settings'))[0].args, { tab: null });
  });

  test('a demanded minimum version blocks the stream view and keeps its banner', async (t) => {
    const state = baseState();
    state.status.upgradeRequired = '0.5.0';
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    await page.getByRole('alert').waitFor();
    // Marked disabled for assistive technology, but it still switches the view.
    await page.getByRole('button', { name: 'Stream', exact: true }).click({ force: true });
    await page.locator('.view-blocked').waitFor();
    await page.getByRole('button', { name: 'Memes', exact: true }).click();
    assert.equal(await page.locator('.view-blocked').count(), 0);
    assert.equal(await page.getByRole('alert').count(), 1);
    assert.equal(
      (await app.calls('analytics_track')).filter((c) => c.args.kind === 'update.required.viewed').length,
      1,
    );
  });

  test('a data file moved aside at start is told once, naming its kept copy', async (t) => {
    const state = baseState();
    const kept = '/home/streamer/.local/share/quibbet/library.json.corrupt-1700000000';
    state.status.movedAside = [{ file: 'library.json', kept, recovered: '', reset: [], cards: 2 }];
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    const notice = page.getByRole('status').filter({ hasText: kept });
    await notice.waitFor();
    assert.equal(
      await notice.locator('p').first().innerText(),
      `library.json was damaged, so Quibbet started without it. The damaged file is kept at ${kept}. ` +
        'Memes still whole in the kept file: 2. Bringing them back adds them to your board and changes nothing else.',
    );
    // The next steps that lose nothing, taken only when asked.
    assert.equal(await notice.getByRole('button', { name: 'Bring them back', exact: true }).count(), 1);
    assert.equal(await notice.getByRole('button', { name: 'Open folder' }).count(), 1);
    await notice.getByRole('button', { name: 'Close' }).click();
    await notice.waitFor({ state: 'detached' });
    // Later status events carry the same list: the notice stays closed.
    await app.emit('status', { ...state.status, paused: true });
    await page.locator('.pause-btn.is-on').waitFor();
    assert.equal(await page.getByText(kept).count(), 0);
  });

  test('STOP keeps its place unseen while nothing plays: a play moves no other button', async (t) => {
    const state = baseState({ items: [card('a', 'Boom')] });
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    const stop = page.locator('.stop-btn');
    const pause = page.locator('.pause-btn');
    assert.equal(await stop.isVisible(), false);
    assert.equal(await page.getByRole('button', { name: 'STOP' }).count(), 0);
    const before = await pause.boundingBox();
    await app.emit('status', { ...state.status, playing: ['a'] });
    await stop.waitFor({ state: 'visible' });
    assert.deepEqual(await pause.boundingBox(), before);
    await app.emit('status', { ...state.status, playing: [] });
    await stop.waitFor({ state: 'hidden' });
  });

  test('STOP shows while something plays and ignores a second click at once', async (t) => {
    const state = baseState({ items: [card('a', 'Boom')] });
    state.status.playing = ['a'];
    state.status.queueLen = 2;
    const app = await openApp(env.browser, env.server.url, { state, clock: true });
    t.after(app.close);
    const { page } = app;
    // Page time stands still, so the second click lands inside the 300 ms guard however slow the machine.
    const stop = page.locator('.stop-btn');
    assert.equal(await stop.locator('.stop-count').textContent(), '+2');
    assert.equal(await page.locator('.lib-card.is-playing').count(), 1);
    await stop.click();
    await stop.click({ force: true });
    await page.getByText('Stopped everything').waitFor();
    assert.equal((await app.calls('stop_all')).length, 1);
    await page.clock.runFor(300);
    await stop.click();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'stop_all').length === 2);
  });

  test('a failed first load shows one error toast with a Report action', async (t) => {
    const app = await openApp(env.browser, env.server.url, { fail: { get_status: 'database is locked' }, clock: true });
    t.after(app.close);
    const toast = app.page.locator('.toast--error');
    await toast.waitFor();
    assert.equal(await toast.count(), 1);
    assert.match(await toast.textContent(), /database is locked/);
    await toast.getByRole('button').click();
    await app.page.getByRole('dialog').waitFor();
  });

  test('the settings window saves a language chosen in its picker; the main window follows the event', async (t) => {
    const settingsWin = await openApp(env.browser, env.server.url, { query: '?window=settings' });
    t.after(settingsWin.close);
    const { page } = settingsWin;
    await page.getByRole('button', { name: 'Language English' }).click();
    await page.getByRole('option', { name: 'Svenska' }).click();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'save_settings'));
    const saved = (await settingsWin.calls('save_settings'))[0].args.settings;
    assert.equal(saved.language, 'sv');
    await page.waitForFunction(() => document.documentElement.lang === 'sv');

    const main = await openApp(env.browser, env.server.url);
    t.after(main.close);
    await main.page.getByRole('button', { name: 'Memes', exact: true }).waitFor();
    await main.emit('settings', saved);
    await main.page.waitForFunction(() => document.documentElement.lang === 'sv');
    await main.page.getByRole('navigation').getByRole('button', { name: 'Lägg till memes' }).waitFor();
  });

  test('the shell as the streamer first sees it', async (t) => {
    const state = baseState({
      items: [
        card('a', 'Airhorn', { favorite: true, hotkey: 'CmdOrCtrl+Shift+KeyA', tags: ['hype'] }),
        card('b', 'Sad trombone', {
          emoji: '🎺',
          color: 'sky',
          tags: ['fail'],
          triggers: [{ type: 'chatCommand', command: '!sad' }],
        }),
        card('c', 'Drumroll', { emoji: '🥁', color: 'pink' }),
        card('d', 'Applause', { emoji: '👏', color: 'mint' }),
        card('e', 'Bruh', { emoji: '😐', color: 'orange' }),
      ],
    });
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    await app.page.locator('.lib-card').first().waitFor();
    await app.page.screenshot({ path: join(artefactDir(), 'shell-board.png') });
    assert.deepEqual(app.errors, []);
  });
});
