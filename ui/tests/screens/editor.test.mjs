// The card editor in Chromium over the fake desktop bridge: what Save sends, validation, the
// shortcut capture, roles, OBS pickers and the placement ghost.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { artefactDir, baseState, openApp, skipScreens, soundCard, useScreens } from '../lib/screen.mjs';
import { join } from 'node:path';

const env = useScreens({ before, after });

const full = (id, name, extra = {}) => soundCard(id, name, extra, { gainDb: -2.3 });

async function openEditor(app, name) {
  const { page } = app;
  await page.getByRole('button', { name: `Play ${name}` }).hover();
  await page.locator('.lib-card').filter({ hasText: name }).getByRole('button', { name: 'Edit' }).click();
  const dialog = page.getByRole('dialog', { name: 'Edit card' });
  await dialog.waitFor();
  return dialog;
}

const saves = async (app) => (await app.calls('save_item')).map((c) => c.args.item);

describe('card editor', { skip: skipScreens }, () => {
  test('an unchanged Save sends nothing and closes; a bad link blocks Save until it is fixed', async (t) => {
    const app = await openApp(env.browser, env.server.url, { state: baseState({ items: [full('a', 'Horn')] }) });
    t.after(app.close);
    const { page } = app;
    let dialog = await openEditor(app, 'Horn');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(await saves(app), []);

    dialog = await openEditor(app, 'Horn');
    await dialog.getByRole('button', { name: 'Link' }).click();
    const url = dialog.getByRole('textbox', { name: 'Media URL' });
    await url.fill('ftp://x.y/z');
    await dialog.getByText('Enter an http(s) link').waitFor();
    await dialog.getByRole('tab', { name: 'How to trigger' }).click();
    await dialog.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Fix the highlighted fields first').waitFor();
    // The streamer fixes this one: no bug report on offer.
    assert.equal(
      await page.locator('.toast', { hasText: 'Fix the highlighted fields first' }).getByRole('button').count(),
      0,
    );
    assert.equal(
      await dialog.getByRole('tab', { name: /^Main/ }).getAttribute('aria-selected'),
      'true',
      'Save jumps to the tab with the error',
    );
    assert.equal(await dialog.getByRole('img', { name: 'Has errors' }).count(), 1);
    assert.deepEqual(await saves(app), []);

    await url.fill('HTTPS://x.y/z');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [saved] = await saves(app);
    assert.deepEqual(saved.visual, {
      source: { type: 'url', url: 'HTTPS://x.y/z', kind: 'image' },
      animation: 'pop',
      position: 'random',
      scale: 0.5,
      durationMs: null,
      chromaKey: null,
    });
    assert.deepEqual(app.errors, []);
  });

  test('a shortcut is captured by its key code; Escape ends only the capture; roles keep their order', async (t) => {
    const app = await openApp(env.browser, env.server.url, {
      state: baseState({
        items: [full('a', 'Horn', { triggers: [{ type: 'chatCommand', command: '!horn', roles: ['mod'] }] })],
      }),
    });
    t.after(app.close);
    const { page } = app;
    const dialog = await openEditor(app, 'Horn');
    await dialog.getByRole('tab', { name: 'How to trigger' }).click();
    const hotkey = dialog.getByRole('button', { name: 'Hotkey' });
    await hotkey.click();
    await page.keyboard.press('s');
    assert.equal(await hotkey.textContent(), 'Press keys…', 'a plain letter keeps capturing');
    await page.keyboard.press('Escape');
    assert.equal(await hotkey.textContent(), 'No shortcut');
    assert.equal(await dialog.count(), 1, 'Escape while capturing keeps the dialog open');
    await hotkey.click();
    await page.keyboard.press('Control+Shift+KeyS');
    assert.equal(await hotkey.textContent(), 'Ctrl+Shift+S');

    const roles = dialog.getByRole('group', { name: 'Who can use it' });
    await roles.getByRole('button', { name: 'Subs' }).click();
    const field = dialog.getByRole('textbox', { name: 'Command' });
    await field.fill('!!play me');
    await dialog.getByRole('textbox', { name: 'Cooldown (s)', exact: true }).fill('2.6');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [saved] = await saves(app);
    assert.equal(saved.hotkey, 'CmdOrCtrl+Shift+KeyS');
    assert.deepEqual(saved.triggers, [{ type: 'chatCommand', command: '!playme', roles: ['sub', 'mod'] }]);
    assert.equal(saved.cooldownSecs, 3);
  });

  test('OBS actions pick from the scenes; choosing a scene clears the source', async (t) => {
    const state = baseState({ items: [full('a', 'Horn')] });
    state.settings.streamApp = 'obs';
    state.answers = {
      obs_targets: {
        scenes: [
          { name: 'Game', sources: [{ name: 'Cam', filters: ['Blur'] }] },
          { name: 'Chat', sources: [{ name: 'Board', filters: [] }] },
        ],
      },
    };
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const dialog = await openEditor(app, 'Horn');
    await dialog.getByRole('tab', { name: 'Advanced' }).click();
    await dialog.getByRole('button', { name: 'Add OBS action' }).click();
    await dialog
      .getByRole('group', { name: 'Add OBS action' })
      .getByRole('button', { name: 'Show/hide source' })
      .click();
    const scene = dialog.getByRole('combobox', { name: 'Scene' });
    const source = dialog.getByRole('combobox', { name: 'Source' });
    assert.equal(await scene.inputValue(), 'Game', 'a new action starts on the first scene');
    await source.selectOption('Cam');
    await scene.selectOption('Chat');
    assert.equal(await source.inputValue(), '');
    assert.equal(await dialog.locator('.editor-trigger--invalid').count(), 1);
    await dialog.getByRole('button', { name: 'Save' }).click();
    await app.page.getByText('Fix the highlighted fields first').waitFor();
    await source.selectOption('Board');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [saved] = await saves(app);
    assert.deepEqual(saved.obsActions, [
      { type: 'sourceVisibility', scene: 'Chat', source: 'Board', visible: true, revert: true },
    ]);
    assert.equal((await app.calls('obs_targets')).length, 1);
  });

  test('a name OBS no longer lists stays chosen and is marked "Not in OBS now"', async (t) => {
    const state = baseState({
      items: [full('a', 'Horn', { obsActions: [{ type: 'switchScene', scene: 'BRB', revert: true }] })],
    });
    state.settings.streamApp = 'obs';
    state.answers = {
      obs_targets: {
        scenes: [
          { name: 'Be right back', sources: [] },
          { name: 'Game', sources: [] },
        ],
      },
    };
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const dialog = await openEditor(app, 'Horn');
    await dialog.getByRole('tab', { name: 'Advanced' }).click();
    const scene = dialog.getByRole('combobox', { name: 'Scene' });
    await dialog.getByText('Not in OBS now').waitFor();
    assert.equal(await scene.inputValue(), 'BRB');
    assert.equal(await scene.getAttribute('aria-invalid'), 'true');
    await scene.selectOption('Be right back');
    assert.equal(await dialog.getByText('Not in OBS now').count(), 0);
  });

  test('without OBS the names are typed: the reason stands as its own sentence, each field named', async (t) => {
    const state = baseState({ items: [full('a', 'Horn', { obsActions: [{ type: 'switchScene', scene: 'BRB' }] })] });
    state.settings.streamApp = 'obs';
    const app = await openApp(env.browser, env.server.url, { state, fail: { obs_targets: 'err.obsNotRunning' } });
    t.after(app.close);
    const dialog = await openEditor(app, 'Horn');
    await dialog.getByRole('tab', { name: 'Advanced' }).click();
    const line = dialog.locator('.editor-obs-error[role="status"]');
    await line.waitFor();
    assert.equal(
      (await line.innerText()).replace(/\s+/g, ' ').trim(),
      'Couldn’t read the OBS scenes. Type the names instead. OBS isn’t open. Start OBS and try again. Retry',
    );
    const scene = dialog.getByRole('textbox', { name: 'Scene', exact: true });
    assert.equal(await scene.inputValue(), 'BRB');
  });

  test('the ghost shows the placement, moves with the arrow keys and warns over a keep-clear zone', async (t) => {
    const state = baseState({
      items: [
        full('a', 'Horn', {
          visual: {
            source: { type: 'preset', preset: 'bigText', param: null },
            animation: 'pop',
            position: 'topRight',
            scale: 0.4,
            durationMs: null,
            chromaKey: null,
          },
          text: { template: '{user}', style: 'caption' },
        }),
      ],
    });
    state.settings.stage = {
      previewBackground: 'none',
      previewImage: null,
      canvas: 'landscape',
      safeMargin: 0.05,
      avoid: [{ x: 0.7, y: 0.0, w: 0.3, h: 0.3, label: 'Cam' }],
    };
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    const dialog = await openEditor(app, 'Horn');
    await dialog.getByRole('tab', { name: 'Advanced' }).click();
    await dialog.getByRole('status').filter({ hasText: 'Covers “Cam”' }).waitFor();
    const ghost = dialog.getByRole('group', { name: /^Meme position/ });
    // topRight with a 0.05 margin: the centre's x is 1 - 0.05 - w / 2 with w = 0.4 / (16 / 9).
    assert.equal(
      await ghost.getAttribute('aria-label'),
      'Meme position 84%, 25%. Arrow keys move it, Shift moves faster.',
    );
    await ghost.focus();
    await page.keyboard.press('Shift+ArrowLeft');
    await page.keyboard.press('ArrowDown');
    assert.equal(
      await dialog.getByRole('button', { name: 'Custom', exact: true }).getAttribute('aria-pressed'),
      'true',
    );
    // The picture is taken once the ghost has stopped gliding to its new place.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    await page.screenshot({ path: join(artefactDir(), 'editor-placement.png') });
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [saved] = await saves(app);
    assert.equal(saved.visual.position, 'custom');
    assert.deepEqual([saved.visual.x, saved.visual.y], [0.787, 0.26]);
  });

  test('a picked file waits for Save, which saves the card and then attaches it; trim times show the milliseconds kept', async (t) => {
    const state = baseState({ items: [full('a', 'Horn')] });
    const attached = {
      ...full('a', 'Horn2'),
      visual: {
        source: { type: 'file', file: 'clip.gif', kind: 'image' },
        animation: 'pop',
        position: 'random',
        scale: 0.5,
        durationMs: null,
        chromaKey: null,
      },
    };
    state.answers = { open_dialog: '/home/me/clip.gif', attach_file: attached };
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    const dialog = await openEditor(app, 'Horn');
    await dialog.getByRole('button', { name: 'File', exact: true }).click();
    await dialog.getByText('No file yet.').waitFor();
    await dialog.getByRole('button', { name: 'Choose image or video' }).click();
    await dialog.getByText('Save to attach “clip.gif”.').waitFor();
    // The visual's own row names the picked file before Save too.
    assert.equal(
      await dialog.getByRole('group', { name: 'Visual', exact: true }).locator('.editor-file').textContent(),
      'clip.gif',
    );
    assert.equal(await dialog.getByText('No file yet.').count(), 0);
    const [picker] = (await app.calls('open_dialog')).map((c) => c.args.options);
    assert.deepEqual(picker.filters, [
      {
        name: 'Images and video',
        extensions: ['gif', 'webp', 'png', 'apng', 'jpg', 'jpeg', 'svg', 'webm', 'mp4', 'mov', 'm4v'],
      },
    ]);
    await dialog.getByRole('button', { name: 'Test on stream' }).click();
    await page.getByText('Save to attach the selected file before previewing.').waitFor();
    assert.equal((await app.calls('play_draft')).length, 0);

    await dialog.getByRole('tab', { name: 'Advanced' }).click();
    const end = dialog.getByRole('textbox', { name: 'End (s)' });
    await end.fill('1.04');
    await end.fill('1.06');
    assert.equal(await end.inputValue(), '1.06', 'what is typed stays while the field has the focus');
    await end.press('Tab');
    assert.equal(await end.inputValue(), '1.06', 'once the field is left it shows what the card keeps');
    await dialog.getByRole('textbox', { name: 'Start (s)' }).fill('1.1');
    await dialog.getByText('End must be after start').waitFor();
    await dialog.getByRole('textbox', { name: 'Start (s)' }).fill('');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [saved] = await saves(app);
    assert.deepEqual([saved.sound.startMs, saved.sound.endMs], [0, 1060]);
    assert.equal(saved.visual, null, 'the card keeps no visual until the file is attached');
    assert.deepEqual(
      (await app.calls('attach_file')).map((c) => c.args),
      [{ id: 'a', path: '/home/me/clip.gif' }],
    );
    await page.locator('.lib-card').filter({ hasText: 'Horn2' }).waitFor();
  });
});
