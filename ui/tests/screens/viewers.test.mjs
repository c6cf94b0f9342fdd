// The viewers view in Chromium over the fake desktop bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artefactDir, baseState, card, openApp, skipScreens, useScreens } from '../lib/screen.mjs';

const env = useScreens({ before, after });

function viewersState(tips = {}) {
  const state = baseState({
    items: [
      card('a', 'Airhorn', {
        triggers: [
          { type: 'chatCommand', command: 'hype', roles: [] },
          { type: 'cheer', minBits: 100, maxBits: 499 },
        ],
      }),
      card('b', 'Cash', { emoji: '💸', triggers: [{ type: 'tip', minAmount: 5, maxAmount: null }] }),
      card('c', 'Sub horn', {
        emoji: '📯',
        triggers: [{ type: 'sub' }, { type: 'channelPoints', rewardId: 'r1', label: 'Honk' }],
      }),
      card('d', 'Quiet', { emoji: '🤫' }),
    ],
    answers: { test_tip: { matched: 1, outcomes: ['played'] } },
  });
  Object.assign(state.settings, {
    twitch: { enabled: false, channel: '' },
    tips: { streamelementsToken: '', streamlabsToken: '', currency: '', trunePlayer: false, truneTts: false, ...tips },
    viewerLimitSecs: 0,
    cooldownExemptRoles: [],
    blockedUsers: [],
  });
  state.status.twitch = { state: 'off', detail: '' };
  return state;
}

async function openViewers(state, opts = {}) {
  const app = await openApp(env.browser, env.server.url, { state, ...opts });
  await app.page.getByRole('button', { name: 'Viewers', exact: true }).click();
  await app.page.locator('.trig-table').waitFor();
  return app;
}

const headings = (page) => page.locator('.trig-table th').allTextContents();

describe('viewers view', { skip: skipScreens }, () => {
  test('without tip-service tokens the donation column is hidden and tips do not count as paid', async (t) => {
    const app = await openViewers(viewersState());
    t.after(app.close);
    const { page } = app;
    assert.deepEqual(
      (await headings(page)).map((h) => h.trim()),
      ['Card', 'Chat', 'Points', 'Bits'],
    );
    // Nothing can be sold without the tip service: no count of it.
    await page.getByText('Chat commands: 1 · Channel-point rewards: 1', { exact: true }).waitFor();
    assert.equal(await page.getByText('For tips', { exact: false }).count(), 0);
    const names = () => page.locator('.trig-open').allTextContents();
    assert.deepEqual(await names(), ['🎉Airhorn', '💸Cash', '📯Sub horn']);
    await page.getByRole('button', { name: 'Paid', exact: true }).click();
    assert.deepEqual(await names(), ['🎉Airhorn']);
    await page.getByRole('button', { name: 'Free', exact: true }).click();
    assert.deepEqual(await names(), ['🎉Airhorn', '📯Sub horn']);
    assert.equal(await page.locator('.trig-ways .chip').first().textContent(), '!hype');
  });

  test('a currency typed as " sek " saves SEK, and a test donation right after waits for that save', async (t) => {
    const app = await openViewers(viewersState({ streamelementsToken: 'jwt' }));
    t.after(app.close);
    const { page } = app;
    assert.deepEqual(
      (await headings(page)).map((h) => h.trim()),
      ['Card', 'Chat', 'Points', 'Bits', 'Donation'],
    );
    await page.locator('.trig-ways .chip', { hasText: '5+' }).waitFor();
    // The save is held back until the test lets it go, so the donation has to wait for it.
    await page.evaluate(() => {
      const host = window.__quibbet;
      const invoke = host.invoke.bind(host);
      let release;
      const gate = new Promise((r) => (release = r));
      window.__releaseSave = release;
      host.invoke = (cmd, args) => {
        if (cmd !== 'save_settings') return invoke(cmd, args);
        window.__saveAsked = true;
        return gate.then(() => invoke(cmd, args));
      };
    });
    const field = page.getByLabel('Currency');
    await field.fill(' sek ');
    await page.getByRole('button', { name: 'Test donation' }).click();
    await page.waitForFunction(() => window.__saveAsked);
    assert.equal((await app.calls('test_tip')).length, 0);
    await page.evaluate(() => window.__releaseSave());
    await page.locator('.toast--ok', { hasText: 'Test donation sent' }).waitFor();
    const calls = (await app.calls()).filter((c) => c.cmd === 'save_settings' || c.cmd === 'test_tip');
    assert.deepEqual(
      calls.map((c) => c.cmd),
      ['save_settings', 'test_tip'],
    );
    assert.equal(calls[0].args.settings.tips.currency, 'SEK');
    assert.deepEqual(calls[1].args, { amount: 5, currency: 'SEK' });
    assert.equal(await field.inputValue(), 'SEK');
    await page.locator('.trig-ways .chip', { hasText: '5+ SEK' }).waitFor();
  });

  test('the channel is saved as the bare login; blocked users and exempt roles on the Rules tab', async (t) => {
    const state = viewersState();
    state.settings.cooldownExemptRoles = ['mod', 'sub'];
    const app = await openViewers(state);
    t.after(app.close);
    const { page } = app;
    const channel = page.getByLabel('Channel');
    await channel.fill('https://www.twitch.tv/SomeOne/videos');
    await channel.press('Enter');
    await page.waitForFunction(() => window.__fake.state.settings.twitch.channel === 'someone');
    await page.getByRole('button', { name: 'Rules', exact: true }).click();
    await page.getByRole('button', { name: 'VIPs' }).click();
    await page.waitForFunction(() => window.__fake.state.settings.cooldownExemptRoles.join() === 'sub,vip,mod');
    const blocked = page.getByLabel('Blocked users');
    await blocked.fill('@Foo\nfoo\n  Bar  ');
    await blocked.blur();
    await page.waitForFunction(() => window.__fake.state.settings.blockedUsers.join() === 'foo,bar');
    // Without the tip service the tip rules only say so: no set-up button leading back here, no moderators.
    await page
      .locator('#rules-tips ~ .set-panel, .set-section:has(#rules-tips)')
      .getByText('Quibbet Tips isn’t part of this build', { exact: false })
      .waitFor();
    assert.equal(await page.getByRole('button', { name: 'Set up tips' }).count(), 0);
    assert.equal(await page.locator('#rules-moderators').count(), 0);
    await page.getByRole('button', { name: 'What viewers can do' }).click();
    await page.setViewportSize({ width: 1240, height: 1300 });
    await page.screenshot({ path: join(artefactDir(), 'viewers.png') });
    assert.deepEqual(app.errors, []);
  });
  test('with the tips preview on but no tip service here, each tip screen says so and none leads to another', async (t) => {
    const state = viewersState();
    state.settings.tipsEnabled = true;
    const app = await openViewers(state);
    t.after(app.close);
    const { page } = app;
    const unavailable = 'Quibbet Tips isn’t part of this build';
    await page.getByRole('region', { name: 'What viewers can do' }).getByText(unavailable, { exact: false }).waitFor();
    assert.equal(await page.getByText('For tips', { exact: false }).count(), 0);
    for (const dead of ['Connect Stripe', 'Set up tips'])
      assert.equal(await page.getByRole('button', { name: dead }).count(), 0, dead);
    assert.equal(await page.getByText('Connect Stripe to set prices.').count(), 0);
    await page.getByRole('button', { name: 'Page · Test mode' }).click();
    await page.getByText(unavailable, { exact: false }).last().waitFor();
    await page.screenshot({ path: join(artefactDir(), 'viewers-no-tip-service.png') });
    await page.getByRole('button', { name: 'What viewers can do' }).click();
    // The card editor has no tip price row it could never fill.
    await page.locator('.trig-table tr', { hasText: 'Airhorn' }).locator('.trig-open').click();
    const dialog = page.getByRole('dialog', { name: 'Edit card' });
    await dialog.getByRole('tab', { name: 'How to trigger' }).click();
    await dialog.getByText('Add trigger', { exact: false }).first().waitFor();
    assert.equal(await dialog.getByText('Quibbet tip', { exact: true }).count(), 0);
    assert.equal(await dialog.getByText('Connect Stripe to set prices.').count(), 0);
    assert.match(
      await dialog.locator('.editor-pane:not([hidden])').textContent(),
      /Triggers need Twitch connected \(in Viewers\)/,
    );
    assert.deepEqual(app.errors, []);
  });
});
