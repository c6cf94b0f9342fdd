// The card editor's and the tip menu's forms in Chromium over the fake desktop bridge, measured:
// what picking a file, a scrollbar or the card list moves, where toasts sit over a dialog, the
// marks of a missing file and of OBS actions kept for another streaming app, and what a build
// without a tip service leaves out. Each screen is kept as a screenshot.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  animationsDone,
  artefactDir,
  baseState,
  card,
  openApp,
  skipScreens,
  soundCard,
  tipSession,
  useScreens,
} from '../lib/screen.mjs';

const env = useScreens({ before, after });
const shot = (page, name) => page.screenshot({ path: join(artefactDir(), `forms-${name}.png`) });

const box = (locator) => locator.evaluate((el) => JSON.parse(JSON.stringify(el.getBoundingClientRect())));
const overlaps = (a, b) => a.left < b.right && a.right > b.left && a.top < b.bottom && a.bottom > b.top;

async function openEditor(app, name) {
  const { page } = app;
  await page.getByRole('button', { name: `Play ${name}` }).hover();
  await page.locator('.lib-card').filter({ hasText: name }).getByRole('button', { name: 'Edit' }).click();
  const dialog = page.getByRole('dialog', { name: 'Edit card' });
  await dialog.waitFor();
  // Measured only once the dialog's pop-in has ended: mid-way it is still scaled.
  await animationsDone(page);
  return dialog;
}

const SIGNED_IN = tipSession();
const STREAMER = {
  slug: 'ann',
  email: 'ann@example.com',
  connect: { status: 'active', chargesEnabled: true, currency: 'eur' },
  menu: { version: 1, count: 1, items: [{ id: 'a', kind: 'meme', name: 'Horn', price: 300, enabled: true }] },
  settings: { language: 'en', ttsPrice: 200 },
};

describe('forms', { skip: skipScreens }, () => {
  test('picking a file and the pane growing a scrollbar move nothing; toasts keep off the footer', async (t) => {
    const state = baseState({
      items: [
        soundCard('a', 'Horn', {
          visual: {
            source: { type: 'file', file: 'horn.png', kind: 'image' },
            animation: 'pop',
            position: 'random',
            scale: 0.5,
            durationMs: null,
            chromaKey: null,
          },
        }),
      ],
    });
    state.answers = { open_dialog: '/home/ann/sounds/airhorn-long-name-for-the-note.wav' };
    // The default window: tall enough for the Main pane until caption and speech are switched on.
    const app = await openApp(env.browser, env.server.url, { state, viewport: { width: 1240, height: 820 } });
    t.after(app.close);
    const { page } = app;
    const dialog = await openEditor(app, 'Horn');
    const body = dialog.locator('.modal-body');
    const tabs = dialog.locator('.editor-tabs');
    const dots = dialog.getByRole('radiogroup', { name: 'Color' });
    const star = dialog.getByRole('button', { name: 'Favorite' });
    const scrolls = () => body.evaluate((el) => el.scrollHeight > el.clientHeight);
    // Caption and speech off: the pane fits without a scrollbar.
    assert.equal(await scrolls(), false, 'the pane starts short enough to need no scrollbar');
    const before = { tabs: await box(tabs), dots: await box(dots), star: await box(star) };

    await dialog.getByRole('button', { name: 'Replace file' }).first().click();
    await dialog.getByText('Save to attach “airhorn-long-name-for-the-note.wav”.').waitFor();
    assert.equal((await box(tabs)).top, before.tabs.top, 'the note takes room kept for it');

    await dialog.getByText('Read aloud', { exact: true }).last().click();
    await dialog.getByRole('combobox', { name: 'Voice' }).waitFor();
    await dialog.getByText('Show caption', { exact: true }).click();
    assert.equal(await scrolls(), true, 'the pane now scrolls');
    assert.equal((await box(dots)).left, before.dots.left, 'the colour dots stay');
    assert.equal((await box(star)).left, before.star.left, 'the star stays');
    await shot(page, 'editor-pending-file');

    // An error toast for its whole life leaves Cancel and Save pressable.
    await dialog.getByRole('button', { name: 'Test on stream' }).click();
    const toast = page.locator('.toast', { hasText: 'Save to attach the selected file before previewing.' });
    await toast.waitFor();
    await page.evaluate(() =>
      window.__fake.emit('activity', {
        at: 2,
        itemId: 'a',
        itemName: 'Horn',
        outcome: 'error',
        detail: 'err.obsAction.switchScene{"scene":"BRB","reason":"err.obsNotRunning"}',
      }),
    );
    for (const name of ['Cancel', 'Save']) {
      const button = dialog.locator('.modal-foot').getByRole('button', { name, exact: true });
      for (const each of await page.locator('.toast').all())
        assert.equal(overlaps(await box(each), await box(button)), false, `a toast covers ${name}`);
    }
    await shot(page, 'editor-toast-over-footer');
    await dialog.locator('.modal-foot').getByRole('button', { name: 'Cancel', exact: true }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(app.errors, []);
  });

  test('a missing file is marked on its line beside Replace; OBS actions kept for another app show with their note', async (t) => {
    const horn = soundCard(
      'a',
      'Horn',
      { obsActions: [{ type: 'switchScene', scene: 'BRB', revert: true }] },
      { file: 'airhorn-26a04943.wav', durationMs: 1200 },
    );
    const state = baseState({
      items: [horn],
      activity: [
        {
          at: 1,
          itemId: 'a',
          itemName: 'Horn',
          outcome: 'error',
          detail: 'err.mediaMissing{"files":"airhorn-26a04943.wav"}',
        },
      ],
    });
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    const dialog = await openEditor(app, 'Horn');
    const sound = dialog.getByRole('group', { name: 'Sound' }).first();
    await sound.getByText('File missing: replace it to play it again').waitFor();
    assert.equal(await sound.getByText('1.2 s long').count(), 0);
    await sound.getByRole('button', { name: 'Replace file' }).waitFor();
    assert.equal(await sound.getByRole('button', { name: 'Listen' }).count(), 0);
    await shot(page, 'editor-missing-file');
    // Played while its editor is open, the card's toast points to this editor, not to "the card editor".
    const entry = { ...state.activity[0], at: 2 };
    await app.emit('activity', entry);
    await page
      .locator('.toast', {
        hasText: '“Horn” didn’t play: its file airhorn-26a04943.wav is missing. Replace it here to play it again.',
      })
      .waitFor();

    await dialog.getByRole('tab', { name: 'Advanced' }).click();
    const obs = dialog.getByRole('group', { name: 'In OBS while it plays' });
    await obs.getByText('These run only while your streaming app is OBS Studio', { exact: false }).waitFor();
    assert.equal(await obs.getByRole('textbox').inputValue(), 'BRB');
    await shot(page, 'editor-obs-other-app');
    await obs.getByRole('button', { name: 'Remove action' }).click();
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(
      (await app.calls('save_item')).map((c) => c.args.item.obsActions),
      [[]],
    );
    await app.emit('activity', { ...entry, at: 3 });
    await page.locator('.toast', { hasText: 'Attach it again in the card editor.' }).waitFor();
    assert.deepEqual(await app.calls('obs_targets'), []);
    assert.deepEqual(app.errors, []);
  });

  test('the tip menu: a price named by its card, cleared and typed again, is sent as typed; "Saved" and "Add card" move nothing', async (t) => {
    const state = baseState({
      items: [card('a', 'Horn'), card('b', 'Boo'), card('c', 'Clap')],
      live: SIGNED_IN,
      answers: { streamer_get: STREAMER },
    });
    state.settings.tipsEnabled = true;
    state.answers.streamer_patch_menu = { version: 2, count: 1, items: [{ ...STREAMER.menu.items[0], price: 500 }] };
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    await page.getByRole('button', { name: 'Viewers', exact: true }).click();
    // Each price is named by its card, not by its column.
    const price = page.getByLabel('Price of “Horn” (EUR)');
    await price.waitFor();
    const filter = page.getByRole('group', { name: 'Show' }).getByRole('button', { name: 'Free' });
    const filterAt = await box(filter);
    await price.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Backspace');
    assert.equal(await price.inputValue(), '');
    await page.keyboard.type('5');
    assert.equal(await price.inputValue(), '5');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'streamer_patch_menu'));
    assert.deepEqual((await app.calls('streamer_patch_menu')).map((c) => c.args.ops)[0], [
      { op: 'patch', id: 'a', set: { price: 500 } },
    ]);
    // "Saved" takes a place kept for it: the filter beside it stays put.
    await page.locator('.tipmenu-save span:not(.is-off)', { hasText: 'Saved' }).waitFor();
    const filterNow = await box(filter);
    assert.deepEqual([filterNow.left, filterNow.right], [filterAt.left, filterAt.right]);

    const add = page.getByText('+ Add card', { exact: true });
    const at = await box(add);
    await add.click();
    await page.getByPlaceholder('Search your memes').waitFor();
    const now = await box(add);
    // A hovered button lifts by a pixel (with an ease), the list once moved it across the row.
    assert.ok(
      Math.abs(now.left - at.left) < 2 && Math.abs(now.top - at.top) < 2,
      `from ${at.left},${at.top} to ${now.left},${now.top}`,
    );
    await shot(page, 'tipmenu-add-card');
    assert.deepEqual(app.errors, []);
  });

  test('without a tip service: no tip column, no tip link options, no paid-effect wording, the gem beside its sentence', async (t) => {
    const state = baseState({
      items: [card('a', 'Horn', { triggers: [{ type: 'chatCommand', command: '!horn', roles: [] }] })],
    });
    state.settings.tipsEnabled = true;
    state.settings.stage = {};
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    await page.getByRole('button', { name: 'Viewers', exact: true }).click();
    await page.locator('.trig-table').waitFor();
    const headings = await page.locator('.trig-table th').allTextContents();
    assert.equal(
      headings.some((h) => /tips/i.test(h)),
      false,
      headings.join(' | '),
    );
    await shot(page, 'viewers-no-tip-service');

    await page.getByRole('button', { name: 'Stream', exact: true }).click();
    await page.locator('.stream-view').waitFor();
    const setup = page.locator('.live-setup', { hasText: 'Quibbet Tips isn’t part of this build' });
    await setup.waitFor();
    const gem = await box(setup.locator('.icon--badge'));
    const sentence = await box(setup.locator('span', { hasText: 'Quibbet Tips' }).last());
    assert.ok(sentence.top < gem.bottom && sentence.bottom > gem.top, 'the sentence sits beside the gem');
    for (const gone of [
      'Tip link on screen',
      'Show QR code',
      'Your short link appears once your tip page has a name.',
    ]) {
      assert.equal(await page.getByText(gone, { exact: true }).count(), 0, gone);
    }
    await setup.scrollIntoViewIfNeeded();
    await shot(page, 'stream-no-tip-service');
    assert.deepEqual(app.errors, []);

    const settings = await openApp(env.browser, env.server.url, { state, query: '?window=settings&tab=playback' });
    t.after(settings.close);
    await settings.page.getByText('Turns trigger pause on and off.', { exact: false }).waitFor();
    assert.equal(await settings.page.getByText('paid effects', { exact: false }).count(), 0);
    await settings.page.screenshot({ path: join(artefactDir(), 'forms-settings-no-tip-service.png') });
    assert.deepEqual(settings.errors, []);
  });
});
