// What a streamer sees on a full walk through the screens, measured in Chromium: the errors' colours,
// readable buttons on the stage preview, the settings tab strip and its tabs, and a screenshot of
// each screen in the suite's artefacts.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artefactDir, baseState, card, openApp, skipScreens, soundCard, useScreens } from '../lib/screen.mjs';

const env = useScreens({ before, after });
const shot = (page, name, fullPage = false) => page.screenshot({ path: join(artefactDir(), name), fullPage });

// WCAG contrast of two computed "rgb(…)" colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c
      .match(/[\d.]+/g)
      .slice(0, 3)
      .map((v) => {
        const s = Number(v) / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const horn = (extra = {}) => soundCard('a', 'Horn', extra);

describe('a walk through the screens', { skip: skipScreens }, () => {
  test('every error text is red ink and every error block pink, on each kind of screen that shows one', async (t) => {
    const app = await openApp(env.browser, env.server.url, { fail: { send_feedback: 'offline' } });
    t.after(app.close);
    const { page } = app;
    // The feedback dialog's failure is a real one; the two shared classes are measured as drawn.
    await page.getByRole('button', { name: 'Feedback', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Send feedback' });
    await dialog.locator('textarea').fill('The board froze after I pressed play');
    await dialog.getByRole('button', { name: 'Send' }).click();
    const failure = dialog.getByRole('alert');
    await failure.waitFor();
    const looks = await page.evaluate(
      (failed) => {
        const probe = (cls) => {
          const e = document.createElement('p');
          e.className = cls;
          e.textContent = 'x';
          document.body.append(e);
          const s = getComputedStyle(e);
          const r = { color: s.color, background: s.backgroundColor };
          e.remove();
          return r;
        };
        const feedback = getComputedStyle(failed);
        return {
          text: probe('error-text'),
          block: probe('form-error'),
          feedback: { color: feedback.color, background: feedback.backgroundColor },
        };
      },
      await failure.elementHandle(),
    );
    assert.deepEqual(looks, {
      text: { color: 'rgb(179, 38, 30)', background: 'rgba(0, 0, 0, 0)' },
      block: { color: 'rgb(38, 32, 26)', background: 'rgb(255, 185, 204)' },
      feedback: { color: 'rgb(38, 32, 26)', background: 'rgb(255, 185, 204)' },
    });
    assert.ok(contrast(looks.text.color, 'rgb(255, 244, 221)') >= 4.5, 'the error ink is readable on the page');
  });

  test('the stage preview\'s "Choose screenshot" is readable on its button; the editor as it opens', async (t) => {
    const visual = {
      source: { type: 'url', url: 'https://x.test/a.png', kind: 'image' },
      animation: 'pop',
      position: 'random',
      scale: 0.5,
      durationMs: null,
      chromaKey: null,
    };
    const state = baseState({ items: [horn({ visual })] });
    state.settings.stage = {
      previewBackground: 'image',
      previewImage: null,
      canvas: 'landscape',
      safeMargin: 0.05,
      avoid: [],
    };
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    await page.getByRole('button', { name: 'Stream', exact: true }).click();
    const choose = page.locator('.stage-prompt .btn').first();
    await choose.waitFor();
    const { color, background } = await choose.evaluate((e) => ({
      color: getComputedStyle(e).color,
      background: getComputedStyle(e).backgroundColor,
    }));
    assert.ok(contrast(color, background) >= 4.5, `${color} on ${background}`);

    await page.getByRole('button', { name: 'Memes', exact: true }).click();
    await page.getByRole('button', { name: 'Play Horn' }).hover();
    await page.locator('.lib-card').filter({ hasText: 'Horn' }).getByRole('button', { name: 'Edit' }).click();
    const dialog = page.getByRole('dialog', { name: 'Edit card' });
    await dialog.waitFor();
    await shot(page, 'walk-editor.png');
    // Side by side, with a hint under only one of them: Start and End, Animation and Duration.
    await dialog.getByRole('tab', { name: 'Advanced' }).click();
    const tops = await dialog
      .locator('.editor-fields')
      .evaluateAll((rows) =>
        rows.map((r) => [...r.querySelectorAll('input, select')].map((e) => Math.round(e.getBoundingClientRect().top))),
      );
    assert.equal(tops.length, 2);
    for (const row of tops) assert.equal(new Set(row).size, 1, `inputs in line: ${row}`);
  });

  test('the settings tab strip has no scrollbar and each tab opens at its top', async (t) => {
    const app = await openApp(env.browser, env.server.url, { query: '?window=settings&tab=general' });
    t.after(app.close);
    const { page } = app;
    await page.setViewportSize({ width: 720, height: 320 });
    const strip = page.locator('.setwin-tabs');
    await strip.waitFor();
    const fits = await strip.evaluate((e) => ({
      tall: e.scrollHeight - e.clientHeight,
      bar: e.offsetHeight - e.clientHeight - 0,
    }));
    assert.deepEqual(fits, { tall: 0, bar: 0 });
    const body = page.locator('.setwin-body');
    await body.evaluate((e) => (e.scrollTop = e.scrollHeight));
    assert.ok((await body.evaluate((e) => e.scrollTop)) > 0, 'General is taller than the window');
    // The language list of a short window stays inside it.
    await page.locator('.lang-trigger').click();
    const list = page.getByRole('listbox');
    await list.waitFor();
    const box = await list.evaluate((e) => ({
      top: e.getBoundingClientRect().top,
      bottom: e.getBoundingClientRect().bottom,
      height: innerHeight,
    }));
    assert.ok(box.top >= 0 && box.bottom <= box.height, `list ${box.top}..${box.bottom} in a window of ${box.height}`);
    await page.keyboard.press('Escape');
    await list.waitFor({ state: 'detached' });

    for (const name of ['Sound', 'Playback & Safety', 'Voice', 'Advanced', 'General']) {
      await page.locator('.setwin-tab', { hasText: name }).click();
      await page.locator('.setwin-tab.is-on', { hasText: name }).waitFor();
      assert.equal(await body.evaluate((e) => e.scrollTop), 0, `${name} opens at its top`);
      await shot(page, `walk-settings-${name.split(' ')[0].toLowerCase()}.png`);
      await body.evaluate((e) => (e.scrollTop = e.scrollHeight));
    }
  });

  test('the Viewers tabs each show their own content', async (t) => {
    const app = await openApp(env.browser, env.server.url, {
      state: baseState({ items: [horn({ triggers: [{ type: 'chatCommand', command: '!horn', roles: [] }] })] }),
    });
    t.after(app.close);
    const { page } = app;
    await page.getByRole('button', { name: 'Viewers' }).click();
    const panel = (name) => page.getByRole('region', { name, exact: true, includeHidden: true });
    for (const [tab, other] of [
      ['What viewers can do', 'Rules'],
      ['Rules', 'What viewers can do'],
    ]) {
      await page.locator('.viewers .seg button', { hasText: tab }).click();
      await panel(tab).waitFor({ state: 'visible' });
      assert.equal(await panel(other).isVisible(), false, `${tab} hides ${other}`);
      await shot(page, `walk-viewers-${tab.split(' ')[0].toLowerCase()}.png`);
    }
  });

  test('the stream view and a Japanese board', async (t) => {
    const items = [horn({ emoji: '📯' }), card('b', 'ドラム', { emoji: '🥁' }), card('c', '拍手', { emoji: '👏' })];
    const app = await openApp(env.browser, env.server.url, { state: baseState({ items }) });
    t.after(app.close);
    const { page } = app;
    await page.getByRole('button', { name: 'Stream', exact: true }).click();
    await page.locator('.stream-view').waitFor();
    await shot(page, 'walk-stream.png', true);

    const state = baseState({ items });
    state.settings.language = 'ja';
    const ja = await openApp(env.browser, env.server.url, { state });
    t.after(ja.close);
    await ja.page.locator('.lib-card').first().waitFor();
    await ja.page.evaluate(() => document.fonts.ready);
    await shot(ja.page, 'walk-board-ja.png');
  });
});
