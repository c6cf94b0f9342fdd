// The add view in Chromium over the fake desktop bridge.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { baseState, card, dragFilesOver, openApp, skipScreens, useScreens } from '../lib/screen.mjs';

const env = useScreens({ before, after });

const meme = (i) => ({ itemId: `pack-g-${i}`, name: `Meme ${i}`, emoji: '🎉', file: '', visual: null });
const pack = {
  id: 'global',
  name: 'global',
  nameEn: 'global',
  emoji: '🌍',
  languages: [],
  description: '',
  vodSafe: true,
  memes: [0, 1, 2, 3, 4, 5, 6, 7].map(meme),
  installed: 3,
};

async function openAdd(state, opts = {}) {
  const app = await openApp(env.browser, env.server.url, { state, clock: true, ...opts });
  await app.page.getByRole('navigation').getByRole('button', { name: 'Add memes' }).click();
  await app.page.locator('.add-view').waitFor();
  return app;
}

describe('add view', { skip: skipScreens }, () => {
  test('packs list first: 8 memes with 3 owned offer the 5 missing; the detail marks the owned ones', async (t) => {
    const state = baseState({ items: [0, 1, 2].map((i) => card(`pack-g-${i}`, `Meme ${i}`)) });
    state.answers = {
      builtin_keys: { freesound: false, giphy: false },
      list_packs: [pack],
      pack_items: pack.memes.map((m) => card(m.itemId, m.name)),
    };
    const app = await openAdd(state);
    t.after(app.close);
    const { page } = app;
    const tile = page.locator('.pack-tile');
    await tile.getByText('Global memes').waitFor();
    await tile.getByText('Added 3/8').waitFor();
    await tile.getByRole('button', { name: 'Add all missing (5)' }).waitFor();
    await page.getByRole('button', { name: 'Open: Global memes' }).click();
    const grid = page.getByRole('list', { name: 'Memes in this pack' });
    await grid.waitFor();
    assert.equal(await grid.getByText('In library ✓').count(), 3);
    // Each meme's Add is read with the meme's name.
    assert.equal(await grid.getByRole('button', { name: /^Add (?!all)/ }).count(), 5);
    await page.keyboard.press('Escape');
    await tile.waitFor();
    assert.equal(await page.locator('.pack-detail').count(), 0);
    assert.deepEqual(app.errors, []);
  });

  test('the link dialog leaves a text that is not a link to the page, then adds a real one', async (t) => {
    const state = baseState();
    state.answers = {
      builtin_keys: { freesound: false, giphy: false },
      list_packs: [],
      import_url: card('u1', 'Horn'),
    };
    const app = await openAdd(state);
    t.after(app.close);
    const { page } = app;
    await page.getByRole('button', { name: 'From URL' }).click();
    const field = page.getByLabel('Direct media link');
    await field.fill('not a link');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    assert.equal(await field.evaluate((el) => el.validity.valid), false);
    assert.deepEqual(await app.calls('import_url'), []);
    await field.fill('https://media.example/horn.mp3');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    await page.getByText('Added “Horn”').waitFor();
    assert.deepEqual(
      (await app.calls('import_url')).map((c) => c.args),
      [{ url: 'https://media.example/horn.mp3' }],
    );
    assert.equal(await page.getByRole('dialog').count(), 0);
  });
  test('files dropped on the add view are imported as on the board; the stream view ignores them', async (t) => {
    const state = baseState();
    state.answers = { builtin_keys: { freesound: false, giphy: false }, list_packs: [] };
    const app = await openAdd(state);
    t.after(app.close);
    const { page } = app;
    await dragFilesOver(page);
    await page.getByText('Drop sounds, GIFs or videos', { exact: true }).waitFor();
    await app.emit('drag-drop', { type: 'drop', paths: ['/home/me/cheer.wav'] });
    await page.getByText('Added “cheer”').waitFor();
    assert.equal(await page.locator('.lib-drop').count(), 0);
    assert.deepEqual(
      (await app.calls('import_files')).map((c) => c.args),
      [{ paths: ['/home/me/cheer.wav'] }],
    );

    await page.getByRole('navigation').getByRole('button', { name: 'Stream' }).click();
    await app.emit('drag-drop', { type: 'drop', paths: ['/home/me/boo.wav'] });
    assert.equal((await app.calls('import_files')).length, 1);
  });
});
