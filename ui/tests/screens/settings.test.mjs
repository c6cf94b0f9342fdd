// The settings window in Chromium over the fake desktop bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artefactDir, baseState, openApp, skipScreens, useScreens } from '../lib/screen.mjs';

const env = useScreens({ before, after });

function settingsState() {
  const state = baseState();
  Object.assign(state.settings, {
    launchAtLogin: false,
    shareUsageData: true,
    checkUpdates: true,
    masterVolume: 0.8,
    playMode: 'overlap',
    maxQueue: 10,
    maxClipSecs: 30,
    audio: { stream: 'device', streamDevice: 'Old Mixer', monitor: true, monitorDevice: null, monitorVolume: 1 },
    voiceChat: { enabled: true, outputDevice: null, micDevice: null, micVolume: 1, memeVolume: 1 },
    tts: { voice: '', maxChars: 200, blockedWords: [] },
    remote: { enabled: false, token: 't' },
  });
  state.status.audio = {
    outputs: [
      { name: 'Speakers', isDefault: true, isVirtual: false },
      { name: 'Stream_Out', isDefault: false, isVirtual: false },
      { name: 'CABLE Input', isDefault: false, isVirtual: true },
    ],
    inputs: [{ name: 'Mic', isDefault: true, isVirtual: false }],
    missing: ['Old Mixer'],
  };
  state.status.voiceChat = { state: 'connected', detail: '' };
  return state;
}

const options = (page, id) => page.locator(`#${id} option`).allTextContents();

describe('settings window', { skip: skipScreens }, () => {
  test('the tab comes from the query, else General; an unknown tab event changes nothing', async (t) => {
    const voice = await openApp(env.browser, env.server.url, {
      state: settingsState(),
      query: '?window=settings&tab=voice',
    });
    t.after(voice.close);
    await voice.page.locator('.setwin-tab.is-on', { hasText: 'Voice' }).waitFor();
    await voice.page.locator('#set-tts').waitFor();
    await voice.emit('settings:tab', 'nowhere');
    await voice.emit('settings:tab', 'sound');
    await voice.page.locator('#set-route-stream').waitFor();
    const views = (await voice.calls('analytics_track'))
      .filter((c) => c.args.kind === 'view.opened')
      .map((c) => c.args.payload.view);
    assert.deepEqual(views, ['settings.voice', 'settings.sound']);

    const unknown = await openApp(env.browser, env.server.url, {
      state: settingsState(),
      query: '?window=settings&tab=bogus',
    });
    t.after(unknown.close);
    await unknown.page.locator('.setwin-tab.is-on', { hasText: 'General' }).waitFor();
    assert.equal(await unknown.page.title(), 'Settings');
  });

  test('the tabs are a tab list: one selected, the others out of the Tab order, arrows and Home/End move', async (t) => {
    const app = await openApp(env.browser, env.server.url, { state: settingsState(), query: '?window=settings' });
    t.after(app.close);
    const { page } = app;
    const list = page.getByRole('tablist', { name: 'Settings' });
    const selected = async () => ({
      tabs: await list.getByRole('tab', { selected: true }).allTextContents(),
      focused: await page.evaluate(() => document.activeElement?.textContent),
      focusable: await list.locator('[tabindex="0"]').allTextContents(),
      panel: await page.getByRole('tabpanel').getAttribute('aria-labelledby'),
    });
    await list.getByRole('tab', { name: 'General' }).focus();
    const moves = [];
    for (const key of ['ArrowRight', 'ArrowRight', 'End', 'ArrowRight', 'ArrowLeft', 'Home']) {
      await page.keyboard.press(key);
      moves.push(await selected());
    }
    const at = (name, id) => ({ tabs: [name], focused: name, focusable: [name], panel: `setwin-tab-${id}` });
    assert.deepEqual(moves, [
      at('Sound', 'sound'),
      at('Playback & Safety', 'playback'),
      at('Advanced', 'advanced'),
      at('General', 'general'),
      at('Advanced', 'advanced'),
      at('General', 'general'),
    ]);
    await page.locator('#set-tts').waitFor({ state: 'detached' });
    await list.getByRole('tab', { name: 'Voice' }).click();
    await page.getByRole('tabpanel', { name: 'Voice' }).locator('#set-tts').waitFor();
  });

  test('a launch at login the system refused is shown in its row', async (t) => {
    const state = settingsState();
    state.settings.launchAtLogin = true;
    state.status.launchAtLoginError = 'writing /home/s/.config/autostart/quibbet.desktop.tmp: No space left on device';
    const app = await openApp(env.browser, env.server.url, { state, query: '?window=settings' });
    t.after(app.close);
    const alert = app.page.getByRole('alert').filter({ hasText: 'couldn’t set up its start at login' });
    await alert.waitFor();
    await app.emit('status', { ...state.status, launchAtLoginError: null });
    await alert.waitFor({ state: 'detached' });
    await app.page.getByText('Starts quietly', { exact: false }).first().waitFor();
  });

  test('Check now in a build without updates shows its chip in the row', async (t) => {
    const app = await openApp(env.browser, env.server.url, {
      state: settingsState(),
      query: '?window=settings',
      fail: { check_update: 'UPDATES_DISABLED' },
    });
    t.after(app.close);
    await app.page.getByRole('button', { name: 'Check now' }).click();
    await app.page.locator('.chip--bad', { hasText: 'Updates are disabled in this build' }).waitFor();
    assert.equal(await app.page.locator('.toast').count(), 0);
  });

  test('the tips preview is offered only with the tip service, and one already on can still be turned off', async (t) => {
    const preview = 'Quibbet Tips preview (test mode)';
    for (const [live, on, offered] of [
      [{ state: 'off' }, false, false],
      [{ state: 'off' }, true, true],
      [{ state: 'online', player: 'this', held: [], failed: [] }, false, true],
    ]) {
      const state = settingsState();
      state.settings.tipsEnabled = on;
      state.live = live;
      const app = await openApp(env.browser, env.server.url, { state, query: '?window=settings&tab=advanced' });
      t.after(app.close);
      const { page } = app;
      await page.getByText('Overlay port').waitFor();
      const toggle = page.getByRole('checkbox', { name: preview });
      if (offered) await toggle.waitFor();
      else {
        // The live status arrives after the tab: the window has read it and drawn what it says.
        await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'live_status'));
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.equal(await toggle.count(), 0, JSON.stringify([live, on]));
      }
    }
  });

  test('sound routes: virtual devices marked and first, an unplugged device listed once and marked, choices saved', async (t) => {
    const app = await openApp(env.browser, env.server.url, {
      state: settingsState(),
      query: '?window=settings&tab=sound',
    });
    t.after(app.close);
    const { page } = app;
    await page.locator('#set-stream-device').waitFor();
    assert.deepEqual(await options(page, 'set-stream-device'), [
      'Choose a device',
      'Old Mixer',
      'CABLE Input · virtual',
      'Speakers',
      'Stream_Out',
    ]);
    assert.equal(
      await page
        .locator('.set-route', { has: page.locator('#set-route-stream') })
        .getByText('Not connected')
        .count(),
      1,
    );
    assert.deepEqual(await options(page, 'set-monitor-device'), [
      'System default',
      'Speakers',
      'Stream_Out',
      'CABLE Input · virtual',
    ]);
    assert.deepEqual(await options(page, 'set-voice-device'), ['Choose a device', 'CABLE Input · virtual']);
    // The window's own size, tall enough for every route.
    await page.setViewportSize({ width: 720, height: 1500 });
    await page.screenshot({ path: join(artefactDir(), 'settings-sound.png') });

    await page.selectOption('#set-stream-device', 'Stream_Out');
    await page.waitForFunction(() => window.__fake.state.settings.audio.streamDevice === 'Stream_Out');
    assert.equal(await page.getByText('Not connected').count(), 0);
    // Overlay hides the device row but keeps the stored device.
    // The fake's streaming app is "other": the choice speaks of a browser source, not of OBS.
    await page.getByRole('button', { name: 'Through the browser source (recommended)' }).click();
    await page.waitForFunction(() => window.__fake.state.settings.audio.stream === 'overlay');
    assert.equal(await page.locator('#set-stream-device').count(), 0);
    assert.equal((await app.fakeState()).settings.audio.streamDevice, 'Stream_Out');
    // Voice chat off: its rows and state chip go, the subtitle is the default one.
    const voiceCard = page.locator('.set-route', { has: page.locator('#set-route-voice') });
    await voiceCard.locator('.toggle').click();
    await page.waitForFunction(() => window.__fake.state.settings.voiceChat.enabled === false);
    assert.equal(await page.locator('#set-voice-device').count(), 0);
    assert.equal(await voiceCard.getByText('Connected').count(), 0);
    await voiceCard.getByText('Memes and your mic in Discord or in-game voice chat.').waitFor();
  });

  test('with no virtual output the voice device list reads "No virtual device found"; a test failure stays as a chip on a line kept for it', async (t) => {
    const state = settingsState();
    state.status.audio.outputs = state.status.audio.outputs.filter((d) => !d.isVirtual);
    const app = await openApp(env.browser, env.server.url, {
      state,
      query: '?window=settings&tab=sound',
      fail: { test_audio: 'no_overlay_answer after 5 s' },
      // The window's own size.
      viewport: { width: 720, height: 620 },
    });
    t.after(app.close);
    const { page } = app;
    assert.deepEqual(await options(page, 'set-voice-device'), ['No virtual device found']);
    const test = page.locator('button[data-route="monitor"]');
    const card = page.locator('.set-route', { has: test });
    await test.scrollIntoViewIfNeeded();
    const place = async () => ({
      test: await test.evaluate((b) => b.getBoundingClientRect().toJSON()),
      card: await card.evaluate((c) => c.getBoundingClientRect().toJSON()),
    });
    const before = await place();
    await test.click();
    await card.locator('.chip--bad', { hasText: 'No overlay answered' }).waitFor();
    // The chip has a line kept for it: the button stays put and the card keeps its height. (A
    // hovered button lifts by a pixel.)
    const after = await place();
    assert.ok(
      Math.abs(after.test.left - before.test.left) < 2 &&
        Math.abs(after.test.top - before.test.top) < 2 &&
        after.card.height === before.card.height,
      `${JSON.stringify(before)} then ${JSON.stringify(after)}`,
    );
    assert.deepEqual(
      (await app.calls('test_audio')).map((c) => c.args),
      [{ route: 'monitor' }],
    );
    assert.equal(await page.locator('.toast').count(), 0);
  });

  test('the voice route test without a device names it in the window language', async (t) => {
    const state = settingsState();
    state.settings.language = 'ja';
    const app = await openApp(env.browser, env.server.url, {
      state,
      query: '?window=settings&tab=sound',
      fail: { test_audio: 'err.audioTest.noVoiceDevice' },
    });
    t.after(app.close);
    const { page } = app;
    await page.locator('button[data-route="voice"]').click();
    const chip = page
      .locator('.set-route', { has: page.locator('button[data-route="voice"]') })
      .locator('.route-test .chip--bad');
    await chip.waitFor();
    assert.equal((await chip.textContent()).trim(), '先にボイスチャット用のデバイスを選んでください');
    await page.screenshot({ path: join(artefactDir(), 'settings-voice-test-no-device-ja.png') });
  });

  test('numbers out of range are refused; blocked words and a hotkey error are saved and shown', async (t) => {
    const state = settingsState();
    state.status.hotkeyErrors = { __panic: 'in use' };
    const app = await openApp(env.browser, env.server.url, { state, query: '?window=settings&tab=playback' });
    t.after(app.close);
    const { page } = app;
    await page.getByText('Not registered: Shortcut is invalid or in use.').waitFor();
    const field = page.getByLabel('Max queue length');
    for (const bad of ['0', '101', '20.5', '']) {
      await field.fill(bad);
      await field.press('Enter');
      await page.getByText('Enter a whole number from 1 to 100.').waitFor();
    }
    await field.fill('10');
    await field.press('Enter');
    assert.equal((await app.calls('save_settings')).length, 0);
    await field.fill('20');
    await field.press('Enter');
    await page.waitForFunction(() => window.__fake.state.settings.maxQueue === 20);

    await page.locator('.setwin-tab', { hasText: 'Voice' }).click();
    const words = page.getByLabel('Blocked words');
    await words.fill('word\nWord\n\n\nword  ');
    await words.blur();
    await page.waitForFunction(
      () => JSON.stringify(window.__fake.state.settings.tts.blockedWords) === '["word","Word"]',
    );
    // The whole record goes out each time, so the earlier change is still there.
    assert.equal((await app.fakeState()).settings.maxQueue, 20);
  });

  test('a change in the settings window reaches another window through the settings event', async (t) => {
    const settingsWin = await openApp(env.browser, env.server.url, {
      state: settingsState(),
      query: '?window=settings&tab=playback',
    });
    t.after(settingsWin.close);
    await settingsWin.page.locator('.set-row', { hasText: 'VOD-safe mode' }).locator('.toggle').click();
    await settingsWin.page.waitForFunction(() => window.__fake.state.settings.safeMode === true);
    const saved = (await settingsWin.fakeState()).settings;

    const main = await openApp(env.browser, env.server.url, { state: settingsState() });
    t.after(main.close);
    await main.page.getByRole('button', { name: 'Memes', exact: true }).waitFor();
    assert.equal(await main.page.locator('.topbar .chip--ok').count(), 0);
    await main.emit('settings', saved);
    await main.page.locator('.topbar .chip--ok').waitFor();
  });
  test('with another streaming app than OBS the Sound tab and the port hint speak of the streaming app, with OBS of OBS', async (t) => {
    const texts = {};
    for (const streamApp of ['other', 'obs']) {
      const state = settingsState();
      Object.assign(state.settings, { streamApp, audio: { ...state.settings.audio, stream: 'overlay' } });
      state.status.overlayAudio = 'suspended';
      const app = await openApp(env.browser, env.server.url, { state, query: '?window=settings&tab=sound' });
      t.after(app.close);
      const { page } = app;
      await page.locator('#set-route-stream').waitFor();
      const sound = await page.locator('.setwin-body').textContent();
      await page.locator('.setwin-tab', { hasText: 'Advanced' }).click();
      const port = await page.locator('.set-row', { hasText: 'Overlay port' }).textContent();
      texts[streamApp] = { sound, port };
    }
    assert.doesNotMatch(texts.other.sound, /OBS/);
    assert.match(texts.other.sound, /Through the browser source \(recommended\)/);
    assert.match(texts.other.port, /update the overlay URL in your streaming app/);
    assert.match(texts.obs.sound, /Through OBS browser source \(recommended\)/);
    assert.match(texts.obs.sound, /In OBS it works/);
    assert.match(texts.obs.port, /update the overlay URL in OBS/);
  });

  test('the phone remote shows its QR code beside the link', async (t) => {
    const state = settingsState();
    state.settings.remote = { enabled: true, token: 't' };
    state.status.remoteUrl = 'http://192.168.1.5:4455/remote?token=t';
    state.answers = {
      remote_qr:
        '<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="33" height="33" viewBox="0 0 33 33"><rect width="33" height="33" fill="#fff"/><path d="M4 4h1v1h-1z" fill="#000"/></svg>',
    };
    const app = await openApp(env.browser, env.server.url, { state, query: '?window=settings&tab=advanced' });
    t.after(app.close);
    const { page } = app;
    const qr = page.getByRole('img', { name: 'QR code for the phone remote' });
    await qr.waitFor();
    await page.waitForFunction(() => document.querySelector('.remote-qr')?.naturalWidth > 0);
    const [input, code] = [await page.getByRole('group', { name: 'Remote URL' }).boundingBox(), await qr.boundingBox()];
    assert.ok(code.x > input.x + input.width, 'the code is right of the link');
    assert.ok(code.y < input.y + input.height && code.y + code.height > input.y, 'the code is beside the link');
    assert.equal((await app.calls('remote_qr')).length, 1);
    await page.screenshot({ path: join(artefactDir(), 'settings-remote-qr.png') });
  });

  test('a phone remote that finds no network says so and looks again when asked', async (t) => {
    const state = settingsState();
    state.settings.remote = { enabled: true, token: 't' };
    Object.assign(state.status, { remoteUrl: null, remoteError: 'err.remote.noNetwork' });
    state.answers = { remote_qr: '' };
    const app = await openApp(env.browser, env.server.url, { state, query: '?window=settings&tab=advanced' });
    t.after(app.close);
    const { page } = app;
    const why = page.getByRole('alert').filter({ hasText: 'No network found' });
    await why.waitFor();
    assert.equal(await page.getByText('Starting the remote…').count(), 0);
    await page.screenshot({ path: join(artefactDir(), 'settings-remote-no-network.png') });
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.waitForFunction(() => !document.querySelector('#set-remote button[disabled]'));
    assert.equal((await app.calls('remote_qr')).length, 1);
    // The network came back: the status brings the link, and the problem is gone.
    await app.emit('status', {
      ...state.status,
      remoteUrl: 'http://192.168.1.5:4455/remote?token=t',
      remoteError: null,
    });
    await page.getByRole('group', { name: 'Remote URL' }).waitFor();
    assert.equal(await why.count(), 0);
  });
});
