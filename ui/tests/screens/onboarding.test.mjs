// The first-run dialog in Chromium over the fake desktop bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artefactDir, baseState, card, openApp, skipScreens, useScreens } from '../lib/screen.mjs';

const env = useScreens({ before, after });

describe('onboarding', { skip: skipScreens }, () => {
  test('opens on first run, skips the overlay step when one is connected, and saves onboarded on Skip', async (t) => {
    const state = baseState({ items: [card('a', 'Airhorn')] });
    state.settings.onboarded = false;
    state.status.overlayUrl = 'http://127.0.0.1:9/overlay';
    const app = await openApp(env.browser, env.server.url, { state, clock: true });
    t.after(app.close);
    const { page } = app;
    const dialog = page.getByRole('dialog', { name: 'Connect Quibbet to your stream' });
    await dialog.waitFor();
    await dialog.getByRole('radio', { name: 'OBS Studio' }).click();
    await dialog.getByRole('heading', { name: 'Test it' }).waitFor();
    await dialog.getByText('Step 3 of 3').first().waitFor();
    await dialog.getByRole('button', { name: 'Skip for now' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__fake.state.settings.onboarded === true);
    assert.equal((await app.fakeState()).settings.streamApp, 'obs');
    assert.deepEqual(app.errors, []);
  });
  test('after "Yes, I see it" the toast and the status pill both speak of the overlay, whatever else is wrong', async (t) => {
    const state = baseState({ items: [card('a', 'Airhorn')] });
    state.settings.onboarded = false;
    // The overlay shows in OBS, but OBS's WebSocket is not connected: a problem of its own.
    state.status.overlayUrl = 'http://127.0.0.1:9/overlay';
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    const dialog = page.getByRole('dialog', { name: 'Connect Quibbet to your stream' });
    await dialog.getByRole('radio', { name: 'OBS Studio' }).click();
    await dialog.getByRole('button', { name: 'Play “Airhorn”' }).click();
    await dialog.getByRole('button', { name: 'Yes, I see it' }).click();
    await page.locator('.toast', { hasText: 'Done — the overlay is connected' }).waitFor();
    assert.equal(await page.locator('.statuspill__btn').innerText(), 'OVERLAY CONNECTED, WITH PROBLEMS · FIX');
    // Live without an overlay, the pill says what is missing rather than that the stream is off.
    await app.emit('status', { ...state.status, overlayClients: 0 });
    await page.locator('.statuspill__btn', { hasText: 'Overlay not connected' }).waitFor();
  });

  test('for another app the steps are numbered, the overlay link under "Paste this link"', async (t) => {
    const state = baseState({ items: [card('a', 'Airhorn')] });
    Object.assign(state.status, { overlayClients: 0, overlayUrl: 'http://127.0.0.1:9/overlay' });
    const app = await openApp(env.browser, env.server.url, { state, clock: true });
    t.after(app.close);
    const { page } = app;
    await page.locator('.sidebar').waitFor();
    await page.locator('.statuspill__btn').click();
    await page.getByRole('button', { name: 'Run setup again' }).click();
    const dialog = page.getByRole('dialog', { name: 'Connect Quibbet to your stream' });
    await dialog.getByRole('radio', { name: 'Other' }).click();
    const paste = dialog.locator('.onb-steps > li').nth(1);
    assert.match(await paste.textContent(), /^Paste this link as the URL:http:\/\/127\.0\.0\.1:9\/overlay/);
    const [marker, position] = await paste.evaluate((li) => [
      getComputedStyle(li).listStyleType,
      getComputedStyle(li.parentElement).listStylePosition,
    ]);
    assert.deepEqual([marker, position], ['decimal', 'outside']);
    await page.screenshot({ path: join(artefactDir(), 'onboarding-other-steps.png') });
  });
});
