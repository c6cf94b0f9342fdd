// The first-run dialog in Chromium over the fake desktop bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { baseState, card, openApp, skipScreens, useScreens } from '../lib/screen.mjs';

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
});
