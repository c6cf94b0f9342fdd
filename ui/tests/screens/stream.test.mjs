// The stream view in Chromium over the fake desktop bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  artefactDir,
  baseState,
  card,
  openApp,
  skipScreens,
  streamerState,
  tipSession,
  tipStreamer,
  useScreens,
} from '../lib/screen.mjs';

const env = useScreens({ before, after });
const NOW = Date.parse('2030-01-01T00:00:00Z');

async function openStream(state, opts = {}) {
  const app = await openApp(env.browser, env.server.url, { state, clock: true, ...opts });
  await app.page.getByRole('button', { name: 'Stream', exact: true }).click();
  await app.page.locator('.stream-view').waitFor();
  return app;
}

describe('stream view', { skip: skipScreens }, () => {
  test('with no overlay connected "Send a test" only says so; with one it sends the test', async (t) => {
    const state = baseState();
    state.status.overlayClients = 0;
    const app = await openStream(state);
    t.after(app.close);
    const { page } = app;
    await page.getByRole('button', { name: 'Send a test' }).click();
    await page.getByText('No overlay connected yet.', { exact: false }).waitFor();
    assert.deepEqual(await app.calls('test_overlay'), []);
    await app.emit('status', { ...state.status, overlayClients: 2 });
    await page.getByText('Overlay: 2 connected').waitFor();
    await page.getByRole('button', { name: 'Send a test' }).click();
    await page.getByText('Test sent', { exact: false }).waitFor();
    assert.equal((await app.calls('test_overlay')).length, 1);
  });

  test('the stream check names a card whose OBS scene is gone from OBS, beside what it finds fine', async (t) => {
    const state = baseState();
    state.settings.streamApp = 'obs';
    state.status.overlayClients = 1;
    state.status.obs = { state: 'connected', detail: 'OBS 29.0.2' };
    state.answers = {
      obs_check_overlay: {
        sources: ['Quibbet'],
        inProgram: true,
        audioToObs: true,
        muted: false,
        shutdownWhenHidden: false,
        problems: [],
        staleNames: [{ itemId: 'a', itemName: 'Horn', kind: 'scene', name: 'BRB' }],
      },
    };
    const app = await openStream(state);
    t.after(app.close);
    const row = app.page.locator('.check-problem');
    await row.waitFor();
    assert.equal(
      (await row.innerText()).replace(/\s+/g, ' ').trim(),
      '“Horn” uses “BRB”, which isn’t in OBS now It was renamed or removed in OBS. Open the card and choose it again.',
    );
    // The overlay itself is fine: memes reach the stream, and "Fix in OBS" is not offered for a card.
    await app.page.getByText('Memes reach the stream').waitFor();
    assert.equal(await app.page.getByRole('button', { name: 'Fix in OBS' }).count(), 0);
  });

  test('the keep-clear presets follow the canvas; a label cleared to spaces keeps its old one', async (t) => {
    const state = baseState();
    state.settings.stage = { canvas: 'portrait', avoid: [], safeMargin: 0.05 };
    const app = await openStream(state);
    t.after(app.close);
    const { page } = app;
    const presets = await page.locator('.stage-presets button').allTextContents();
    assert.deepEqual(presets, ['+ Webcam top', '+ Chat bottom']);
    await page.getByRole('button', { name: '+ Chat bottom' }).click();
    await page.getByLabel('Zone name').waitFor();
    const saved = (await app.calls('save_settings')).at(-1).args.settings.stage.avoid;
    assert.deepEqual(saved, [{ x: 0.04, y: 0.72, w: 0.66, h: 0.24, label: 'Chat bottom' }]);
    await page.getByLabel('Zone name').fill('   ');
    await page.getByLabel('Zone name').press('Enter');
    assert.equal(await page.getByLabel('Zone name').inputValue(), 'Chat bottom');
  });

  test('the tip screens appear once the tip session reports a held credential', async (t) => {
    const state = streamerState({
      items: [card('a', 'Airhorn', { emoji: '📯' })],
      live: { state: 'off', player: 'none' },
    });
    const app = await openStream(state);
    t.after(app.close);
    const { page } = app;
    // Without a credential this computer has no tip service: it says so and leads nowhere.
    await page.locator('.live-setup', { hasText: 'Quibbet Tips isn’t part of this build' }).waitFor();
    assert.equal(await page.locator('.live-setup button').count(), 0);
    assert.equal(await page.getByRole('heading', { name: 'Next stream' }).count(), 0);
    assert.deepEqual(await app.calls('streamer_get'), []);

    // The back end answers the current status as well as sending it, as the real one does.
    const tip = (seq, name) => ({
      seq,
      id: `tip${seq}`,
      name,
      amount: 500,
      currency: 'eur',
      kind: 'meme',
      itemId: 'a',
      message: '',
      tts: false,
      test: false,
    });
    const online = {
      ...state.live,
      state: 'online',
      player: 'this',
      held: [{ seq: 7, tip: tip(7, 'Ann'), at: NOW, flags: [], refundRequired: false }],
      failed: [{ seq: 8, tip: tip(8, 'Bo'), at: NOW, reason: 'missing' }],
    };
    await page.evaluate((live) => {
      window.__fake.state.live = live;
      window.__fake.emit('live-changed', live);
    }, online);
    await page.getByRole('heading', { name: 'Next stream' }).waitFor();
    await page.getByRole('region', { name: 'Live connection' }).waitFor();
    const held = page.getByRole('region', { name: 'Waiting for approval' });
    await held.getByText('Ann').waitFor();
    await page.getByRole('region', { name: 'Paid but not played' }).getByText('Bo').waitFor();
    await page.getByRole('heading', { name: 'Recent tips' }).waitFor();
    assert.equal(await page.getByText('Tips aren’t set up yet').count(), 0);
    assert.equal((await app.calls('streamer_get')).length, 1);

    await page.getByRole('button', { name: 'Viewers', exact: true }).click();
    await page.getByRole('region', { name: 'Tip menu' }).getByRole('columnheader', { name: 'Tips · EUR' }).waitFor();
    assert.deepEqual(app.errors, []);
  });

  // Each cause the start button can be off for stands beside it, first cause first, with a way to it.
  describe('"Go live" off says why beside it', () => {
    const liveState = (live, settings = {}) =>
      streamerState({
        items: [card('a', 'Airhorn', { emoji: '📯' })],
        settings,
        live,
        answers: { streamer_patch_menu: { version: 2, count: 1, items: [], skipped: [] } },
      });
    // The start button and the text that says why it is off, as assistive technology reads them.
    const start = async (page) => {
      const button = page.getByRole('button', { name: 'Go live' });
      await button.waitFor();
      const why = await button.evaluate((b) => {
        const id = b.getAttribute('aria-describedby');
        return id ? document.getElementById(id)?.textContent : null;
      });
      return { button, disabled: await button.isDisabled(), why };
    };

    test('another computer plays the tips: its button makes this one the player, and "Go live" turns on', async (t) => {
      const state = liveState({ player: 'other', playerName: 'Studio PC' }, { tips: { trunePlayer: false } });
      const app = await openStream(state);
      t.after(app.close);
      const { page } = app;
      assert.deepEqual(
        { ...(await start(page)), button: undefined },
        { button: undefined, disabled: true, why: 'Only the computer that plays the tips can go live.' },
      );
      await page.screenshot({ path: join(artefactDir(), 'stream-go-live-player.png') });
      const control = page.locator('.stream-control');
      await control.getByRole('button', { name: 'Play tips on this computer' }).click();
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'live_take_over'));
      assert.equal((await app.calls('save_settings')).at(-1).args.settings.tips.trunePlayer, true);
      const live = { ...state.live, player: 'this', playerName: null };
      await app.emit('live-changed', live);
      await page.getByRole('button', { name: 'Go live' }).and(page.locator(':enabled')).waitFor();
      assert.equal((await start(page)).why, null);
      assert.equal(await control.getByRole('button', { name: 'Play tips on this computer' }).count(), 0);
      assert.deepEqual(app.errors, []);
    });

    test('the live connection offline, and no setup with a button that opens a new one', async (t) => {
      const state = liveState({ state: 'connecting' });
      const app = await openStream(state);
      t.after(app.close);
      const { page } = app;
      assert.deepEqual(
        { ...(await start(page)), button: undefined },
        { button: undefined, disabled: true, why: 'Live connection is offline' },
      );
      // A settings record without setups, whose first setup could not be saved.
      await page.evaluate(() => (window.__fake.fail.save_settings = 'disk full'));
      await app.emit('settings', { ...state.settings, streamPresets: [], streamPresetSelected: '' });
      await app.emit('live-changed', { ...state.live, state: 'online' });
      await page.getByText('Make a setup first.').waitFor();
      assert.equal((await start(page)).disabled, true);
      await page.locator('.stream-control').getByRole('button', { name: 'New', exact: true }).last().click();
      await page.getByRole('dialog', { name: 'Setup' }).getByLabel('Setup name').waitFor();
    });
  });

  test('a tip page whose charges Stripe has not turned on says so and opens Stripe', async (t) => {
    const state = baseState();
    Object.assign(state.settings, { tipsEnabled: true, tips: { trunePlayer: true } });
    state.live = tipSession();
    state.answers = {
      streamer_get: tipStreamer({ connect: { status: 'active', chargesEnabled: false, currency: 'eur' } }),
      streams: { streams: [], next: null },
    };
    const app = await openStream(state);
    t.after(app.close);
    const { page } = app;
    const setup = page.locator('.live-setup', { hasText: 'Stripe needs more information' });
    await setup.waitFor();
    await setup.scrollIntoViewIfNeeded();
    await page.screenshot({ path: join(artefactDir(), 'stream-tips-charges-off.png') });
    await setup.getByText('Stripe turns payments on once you finish the details it asks for.').waitFor();
    await setup.getByRole('button', { name: 'Set up tips' }).click();
    await setup.waitFor({ state: 'detached' });
    assert.equal((await app.calls('streamer_connect')).length, 0);
  });

  test('the log folds repeats, filters problems and offers replay only for cards that exist', async (t) => {
    const src = { type: 'hotkey' };
    const played = (i, gap) => ({
      at: NOW - i * gap,
      itemId: 'a',
      itemName: 'Airhorn',
      source: src,
      outcome: 'played',
      detail: '',
    });
    const state = baseState({
      items: [card('a', 'Airhorn', { emoji: '📯' })],
      activity: [
        ...[0, 1, 2, 3, 4].map((i) => played(i, 9000)),
        {
          at: NOW - 60000,
          itemId: 'gone',
          itemName: 'Old',
          source: { type: 'trune', user: 'Ann', amount: 1234, currency: 'EUR' },
          outcome: 'blocked',
          detail: '',
        },
      ],
    });
    state.settings.tipsEnabled = true;
    const app = await openStream(state);
    t.after(app.close);
    const { page } = app;
    const rows = page.locator('.activity-row');
    assert.equal(await rows.count(), 2);
    assert.equal(await rows.nth(0).getByTitle('Happened 5 times in a row').textContent(), '×5');
    assert.equal(await page.locator('.activity__count').textContent(), '6 events');
    // A card that is gone has a dot for its emoji.
    assert.equal(await rows.nth(1).getByText('•', { exact: true }).count(), 1);
    assert.match(await rows.nth(1).locator('.activity-row__source').textContent(), /Ann €12\.34/);
    assert.equal(await rows.nth(1).getByRole('button').count(), 0);
    await page.screenshot({ path: join(artefactDir(), 'stream-view.png'), fullPage: true });
    await page.getByRole('group', { name: 'Filter' }).getByRole('button', { name: 'Problems' }).click();
    assert.equal(await rows.count(), 1);
    await page.getByRole('button', { name: 'Play “Airhorn” again' }).count();
    assert.deepEqual(app.errors, []);
  });
});
