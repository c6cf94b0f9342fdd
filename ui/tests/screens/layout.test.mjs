// Layouts that must not shift, clip or scroll sideways, measured at each window's default and
// smallest size: the board's grid, the card editor across its tabs and the caption's focus, the
// stream view's tip-link choice, the settings window's null-sink command and language list, and
// buttons whose busy word takes a place kept for it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  animationsDone,
  artefactDir,
  baseState,
  card,
  openApp,
  skipScreens,
  soundCard,
  streamerState,
  tipSession,
  useScreens,
} from '../lib/screen.mjs';

const env = useScreens({ before, after });
const config = JSON.parse(readFileSync(new URL('../../../config/app.json', import.meta.url)));
const sizes = (label) => {
  const w = config.windows.find((x) => x.label === label);
  return [
    ['default', { width: w.width, height: w.height }],
    ['smallest', { width: w.minWidth, height: w.minHeight }],
  ];
};
// The settings window's sizes are the window's own (it is built by the host, not listed).
const SETTINGS_SIZES = [
  ['default', { width: 720, height: 620 }],
  ['smallest', { width: 560, height: 460 }],
];

const shot = (page, name) => page.screenshot({ path: join(artefactDir(), `layout-${name}.png`) });

// Runs in the page: what inside `scope` reaches past the window's right edge or makes something
// scroll sideways.
function sideways(scope = 'body') {
  const found = [];
  const width = document.documentElement.clientWidth;
  for (const el of document.querySelectorAll(`${scope}, ${scope} *`)) {
    if (!el.checkVisibility?.()) continue;
    const r = el.getBoundingClientRect();
    if (r.width && r.right > width + 0.5)
      found.push(`${el.tagName.toLowerCase()}.${el.className} ends at ${Math.round(r.right)}`);
    const style = getComputedStyle(el);
    if (/(auto|scroll)/.test(style.overflowX) && el.scrollWidth > el.clientWidth + 1)
      found.push(`${el.className} scrolls sideways`);
  }
  for (let el = document.querySelector(scope); el; el = el.parentElement) {
    if (el.scrollLeft > 0) found.push(`${el.tagName.toLowerCase()}.${el.className} is scrolled sideways`);
  }
  return found;
}

// Brings an element into view by scrolling its view up or down only: a sideways scroll would hide
// the very overflow a test looks for.
const scrollDownTo = (locator) =>
  locator.evaluate((el) => {
    for (let p = el.parentElement; p; p = p.parentElement) {
      if (/(auto|scroll)/.test(getComputedStyle(p).overflowY) && p.scrollHeight > p.clientHeight) {
        p.scrollTop += el.getBoundingClientRect().top - p.getBoundingClientRect().top - 40;
        return;
      }
    }
  });

describe('layouts at the default and smallest window', { skip: skipScreens }, () => {
  test('the board: rows sit one gap apart as columns do, and badges make no card taller', async (t) => {
    const names = [
      'Horn',
      'A name long enough to need a second line here',
      'Boo',
      'Clap',
      'Drum',
      'Yay',
      'Wow',
      'Bell',
      'Gong',
    ];
    const items = names.map((n, i) => card(`c${i}`, n));
    Object.assign(items[2], {
      hotkey: 'CmdOrCtrl+Shift+KeyB',
      triggers: [
        { type: 'chatCommand', command: '!boo', roles: [] },
        { type: 'sub', includeGifts: true },
      ],
    });
    for (const [size, viewport] of sizes('main')) {
      const app = await openApp(env.browser, env.server.url, { state: baseState({ items }), viewport });
      t.after(app.close);
      const { page } = app;
      await page
        .locator('.lib-card')
        .nth(names.length - 1)
        .waitFor();
      const boxes = await page.$$eval('.lib-grid > li > .lib-card', (els) =>
        els.map((e) => e.getBoundingClientRect().toJSON()),
      );
      const heights = new Set(boxes.map((b) => Math.round(b.height)));
      assert.equal(heights.size, 1, `${size}: card heights ${[...heights]}`);
      const rowTops = [...new Set(boxes.map((b) => Math.round(b.top)))].sort((a, b) => a - b);
      assert.ok(rowTops.length >= 2, `${size}: one row only`);
      const first = boxes.filter((b) => Math.round(b.top) === rowTops[0]);
      const columnGap = first[1].left - first[0].right;
      const rowGap = rowTops[1] - (rowTops[0] + first[0].height);
      assert.ok(Math.abs(rowGap - columnGap) <= 1, `${size}: rows ${rowGap} px apart, columns ${columnGap} px`);
      assert.deepEqual(await page.evaluate(sideways), [], size);
      await shot(page, `board-${size}`);
    }
  });

  test('the board: badges that do not fit end in a "+N" badge naming them; none is cut', async (t) => {
    const items = [card('busy', 'Busy'), card('calm', 'Calm')];
    const commands = ['!playme', '!again', '!more', '!loud', '!quiet'].map((command) => ({
      type: 'chatCommand',
      command,
      roles: [],
    }));
    Object.assign(items[0], {
      hotkey: 'CmdOrCtrl+Shift+KeyB',
      triggers: [...commands, { type: 'sub', includeGifts: true }, { type: 'raid', minViewers: 5 }],
    });
    Object.assign(items[1], { triggers: [{ type: 'sub', includeGifts: true }] });
    for (const [size, viewport] of sizes('main')) {
      const app = await openApp(env.browser, env.server.url, { state: baseState({ items }), viewport });
      t.after(app.close);
      const { page } = app;
      await page.locator('.lib-card').nth(1).waitFor();
      const rows = await page.$$eval('.lib-card__badges', (els) =>
        els.map((row) => {
          const box = row.getBoundingClientRect();
          const end = box.right - parseFloat(getComputedStyle(row).paddingRight);
          const badges = [...row.children].map((b) => ({
            more: b.classList.contains('lib-badge--more'),
            shown: b.checkVisibility(),
            right: b.getBoundingClientRect().right,
            text: b.textContent,
            label: b.getAttribute('aria-label') || b.title,
          }));
          return { end, badges };
        }),
      );
      const [busy, calm] = rows;
      const shown = busy.badges.filter((b) => b.shown);
      const hidden = busy.badges.filter((b) => !b.shown && !b.more);
      assert.ok(hidden.length > 0, `${size}: eight badges fit one row`);
      assert.equal(shown.at(-1).more, true, `${size}: the last badge shown is the count`);
      assert.equal(shown.at(-1).text, `+${hidden.length}`, size);
      assert.equal(shown.length - 1 + hidden.length, 8, `${size}: every badge is shown or counted`);
      for (const b of shown)
        assert.ok(b.right <= busy.end + 0.5, `${size}: “${b.text}” is cut at ${b.right} past ${busy.end}`);
      assert.equal(shown[0].text, 'Ctrl+Shift+B', size);
      assert.equal(shown.at(-1).label, `Also: ${hidden.map((b) => b.label).join(', ')}`, size);
      assert.deepEqual(
        calm.badges.filter((b) => b.shown).map((b) => b.more),
        [false],
        `${size}: a badge that fits has no count`,
      );
      await shot(page, `board-badges-${size}`);
    }
  });

  test('the card editor keeps one height and its tab strip in place across tabs and the caption focus', async (t) => {
    const horn = soundCard('a', 'Horn', { text: { template: '{user}', style: 'caption' } });
    for (const [size, viewport] of sizes('main')) {
      const app = await openApp(env.browser, env.server.url, { state: baseState({ items: [horn] }), viewport });
      t.after(app.close);
      const { page } = app;
      await page.getByRole('button', { name: 'Play Horn' }).hover();
      await page.locator('.lib-card').getByRole('button', { name: 'Edit' }).click();
      const dialog = page.getByRole('dialog', { name: 'Edit card' });
      await dialog.waitFor();
      // Measured once the dialog has popped in (its scale moves every box until then).
      await animationsDone(page);
      const measure = () =>
        page.evaluate(() => ({
          modal: document.querySelector('.modal').getBoundingClientRect().toJSON(),
          tabs: document.querySelector('.editor-tabs').getBoundingClientRect().top,
        }));
      const start = await measure();
      for (const tab of ['How to trigger', 'Advanced', 'Main']) {
        await dialog.locator('.editor-tabs button', { hasText: tab }).click();
        await animationsDone(page);
        const now = await measure();
        assert.deepEqual(
          [now.modal.top, now.modal.height, now.tabs],
          [start.modal.top, start.modal.height, start.tabs],
          `${size}: ${tab}`,
        );
      }
      // No blank band while the caption is idle; its placeholder chips float when it has the focus.
      const caption = dialog.getByRole('group', { name: 'Caption', exact: true });
      const captionText = caption.getByRole('textbox', { name: 'Text', exact: true });
      const below = () => caption.evaluate((row) => row.nextElementSibling.getBoundingClientRect().top);
      const [row, field] = [await caption.boundingBox(), await captionText.boundingBox()];
      const captionGap = row.y + row.height - (field.y + field.height);
      assert.ok(captionGap < 30, `${size}: ${captionGap} px under the caption field`);
      const idle = await below();
      await captionText.focus();
      await dialog.locator('.editor-caption-help .chip').first().waitFor();
      assert.equal(await below(), idle, `${size}: the rows below moved on focus`);
      assert.equal((await measure()).modal.height, start.modal.height, `${size}: the editor grew on focus`);
      assert.deepEqual(await page.evaluate(sideways), [], size);
      await shot(page, `editor-${size}`);
    }
  });

  test('the stream view: the tip-link choice stays inside its row', async (t) => {
    for (const [size, viewport] of sizes('main')) {
      const state = baseState();
      state.settings.tipsEnabled = true;
      // The tip link has its options only where the tip service is: a tip session holds its credential.
      state.live = tipSession();
      const app = await openApp(env.browser, env.server.url, { state, viewport });
      t.after(app.close);
      const { page } = app;
      await page.getByRole('button', { name: 'Stream', exact: true }).click();
      const always = page.getByRole('button', { name: 'Always · corner' });
      await always.waitFor();
      const [button, row] = await always.evaluate((b) => [
        b.getBoundingClientRect().right,
        b.closest('.set-row').getBoundingClientRect().right,
      ]);
      assert.ok(button <= row + 0.5, `${size}: the button ends at ${button}, its row at ${row}`);
      assert.deepEqual(await page.evaluate(sideways), [], size);
      await scrollDownTo(always);
      await shot(page, `stream-${size}`);
    }
  });

  test('the overlay address breaks after a "/", never inside a word', async (t) => {
    const state = baseState();
    // An address too long for one line of the field at the window's smallest size.
    state.status.overlayUrl =
      'http://192.168.100.200:47840/overlay/browsersource/mainscene/streamingpc/livingroom/secondmonitor/verticalcanvas/lowerthird/alerts';
    const [, viewport] = sizes('main')[1];
    const app = await openApp(env.browser, env.server.url, { state, viewport });
    t.after(app.close);
    const { page } = app;
    await page.getByRole('button', { name: 'Stream', exact: true }).click();
    const value = page.locator('.code__value', { hasText: '/overlay' });
    await value.waitFor();
    // Each line's last character, read off the laid-out text.
    const ends = await value.evaluate((el) => {
      const chars = [];
      const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let n = walk.nextNode(); n; n = walk.nextNode())
        for (let i = 0; i < n.data.length; i++) {
          const r = document.createRange();
          r.setStart(n, i);
          r.setEnd(n, i + 1);
          chars.push({ c: n.data[i], top: r.getBoundingClientRect().top });
        }
      return chars.filter((x, i) => i + 1 < chars.length && chars[i + 1].top > x.top + 1).map((x) => x.c);
    });
    await shot(page, 'overlay-address');
    assert.ok(ends.length > 0, 'the address fits one line: the case shows nothing');
    assert.deepEqual(
      ends.filter((c) => c !== '/'),
      [],
      `lines end with ${JSON.stringify(ends)}`,
    );
  });

  test('the activity log: every row one line high in en, ja and de, its chips on one line', async (t) => {
    const at = Date.parse('2030-01-01T00:00:00Z');
    const sources = [
      { type: 'api' },
      { type: 'manual' },
      { type: 'hotkey' },
      { type: 'remote' },
      { type: 'twitch', kind: 'chat', user: '', amount: null, message: 'gg', displayName: '' },
      {
        type: 'tip',
        provider: 'streamlabs',
        user: 'A viewer with a long name',
        amount: 5,
        currency: 'USD',
        message: '',
      },
    ];
    const activity = sources.map((source, i) => ({
      at: at - i * 60000,
      itemId: 'a',
      itemName: 'Airhorn',
      source,
      outcome: i % 2 ? 'cooldown' : 'played',
      detail: '',
    }));
    for (const language of ['en', 'ja', 'de']) {
      const table = JSON.parse(readFileSync(new URL(`../../src/i18n/tables/${language}.json`, import.meta.url)));
      for (const [size, viewport] of sizes('main')) {
        const state = baseState({ items: [card('a', 'Airhorn')], activity });
        state.settings.language = language;
        const app = await openApp(env.browser, env.server.url, { state, viewport });
        t.after(app.close);
        const { page } = app;
        await page.getByRole('button', { name: table['nav.stream'], exact: true }).click();
        await page
          .locator('.activity-row')
          .nth(sources.length - 1)
          .waitFor();
        const rows = await page.$$eval('.activity-row', (els) =>
          els.map((row) => ({
            height: Math.round(row.getBoundingClientRect().height),
            chip: row.querySelector('.activity-row__source').textContent.trim(),
            lines: [...row.querySelectorAll('.chip, .activity-row__outcome')].map(
              (c) => c.getClientRects().length === 1 && Math.round(c.getBoundingClientRect().height),
            ),
          })),
        );
        const where = `${language} ${size}`;
        // The API row's chip is short anywhere: every row is as high as it is.
        for (const row of rows)
          assert.equal(
            row.height,
            rows[0].height,
            `${where}: the row of “${row.chip}” is ${row.height} px, not ${rows[0].height}`,
          );
        const chipHeights = new Set(rows.flatMap((r) => r.lines.slice(0, -1)));
        assert.equal(chipHeights.size, 1, `${where}: chips of heights ${[...chipHeights]}`);
        assert.deepEqual(await page.evaluate(sideways), [], where);
        if (size === 'smallest') {
          await scrollDownTo(page.locator('.activity-row').first());
          await shot(page, `activity-${language}-${size}`);
        }
      }
    }
  });

  // A refused save names the data folder; a real home path is one long word.
  test('a toast naming a real-length path wraps inside the window and puts the path on its own line', async (t) => {
    const dir = '/home/streamer-with-a-long-account-name/.local/share/app.quibbet.desktop';
    for (const language of ['en', 'zh', 'de'])
      for (const [size, viewport] of SETTINGS_SIZES) {
        const state = baseState();
        Object.assign(state.settings, { language, shareUsageData: true });
        const app = await openApp(env.browser, env.server.url, {
          state,
          viewport,
          query: '?window=settings&tab=general',
          fail: { save_settings: `err.disk.full${JSON.stringify({ dir })}` },
        });
        t.after(app.close);
        const { page } = app;
        await page.locator('.set-row input[type="checkbox"]').last().click({ force: true });
        const path = page.locator('.toast .toast__path');
        await path.waitFor();
        const where = `${language} ${size}`;
        assert.equal(await path.textContent(), dir, where);
        assert.deepEqual(await page.evaluate(sideways, '.toasts'), [], where);
        // Its own line: it starts at the text's left edge, below the words before it.
        const [p, text] = await path.evaluate((e) => {
          const box = (n) => {
            const r = n.getBoundingClientRect();
            return { left: r.left, top: r.top, bottom: r.bottom, right: r.right };
          };
          return [box(e), box(e.parentElement)];
        });
        assert.ok(Math.abs(p.left - text.left) < 1, `${where}: the path starts at ${p.left}, the text at ${text.left}`);
        assert.ok(p.right <= text.right + 0.5, `${where}: the path ends at ${p.right}, past ${text.right}`);
        await shot(page, `toast-path-${language}-${size}`);
      }
  });

  test('the settings window: the null-sink command wraps with Copy in view; the language list stays inside', async (t) => {
    for (const [size, viewport] of SETTINGS_SIZES) {
      const state = baseState();
      state.settings.voiceChat = { enabled: true, outputDevice: null, micDevice: null, micVolume: 1, memeVolume: 1 };
      state.settings.audio = { stream: 'overlay', monitor: true };
      const app = await openApp(env.browser, env.server.url, { state, viewport, query: '?window=settings&tab=sound' });
      t.after(app.close);
      const { page } = app;
      const how = page.locator('.set-nullsink');
      await how.locator('summary').click();
      const copy = how.getByRole('button', { name: 'Copy' });
      await scrollDownTo(copy);
      const right = await copy.evaluate((b) => b.getBoundingClientRect().right);
      assert.ok(right <= viewport.width, `${size}: Copy ends at ${right}`);
      const cut = await how.locator('.code__value').evaluate((e) => e.scrollWidth > e.clientWidth);
      assert.equal(cut, false, `${size}: the command is cut`);
      assert.deepEqual(await page.evaluate(sideways, '#set-route-voice'), [], `${size} sound`);
      await shot(page, `settings-sound-${size}`);
      // "Copied" takes the place kept for it: the button keeps its size.
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      const before = await copy.evaluate((b) => b.getBoundingClientRect().toJSON());
      await copy.click();
      await how.locator('.code__copy .kept-width > :not(.is-off)', { hasText: 'Copied' }).waitFor();
      const after = await how.locator('.code__copy').evaluate((b) => b.getBoundingClientRect().toJSON());
      // (a hovered button lifts by a pixel, so its place is compared with that margin)
      assert.ok(
        Math.abs(after.width - before.width) < 0.5 && Math.abs(after.left - before.left) < 2,
        `${size}: Copy at ${before.left} (${before.width} wide), Copied at ${after.left} (${after.width} wide)`,
      );

      await page.locator('.setwin-tab', { hasText: 'General' }).click();
      await page.locator('.lang-trigger').click();
      const list = await page.locator('.lang-list').evaluate((l) => l.getBoundingClientRect().toJSON());
      assert.ok(list.right <= viewport.width && list.left >= 0, `${size}: the list spans ${list.left}–${list.right}`);
      assert.deepEqual(await page.evaluate(sideways, '.lang-picker'), [], `${size} language`);
      await shot(page, `settings-language-${size}`);
    }
  });

  test('a busy word takes a place kept for it: Send, Add and Go live keep their size and their neighbours stay', async (t) => {
    // The command stays unanswered after its first `answered` calls, so its button stays busy while
    // it is measured.
    const holding = (cmd, answered = 0) =>
      `{ const host = window.__quibbet; const answer = host.invoke; let left = ${answered};
         host.invoke = (c, a) => (c === ${JSON.stringify(cmd)} && left-- <= 0 ? new Promise(() => {}) : answer(c, a)); }`;
    const box = (handle) => handle.evaluate((e) => e.getBoundingClientRect().toJSON());
    // Presses `button`; its busy word is its whole text and accessible name, and neither it nor
    // `beside` moves or changes its width.
    const keepsPlace = async (page, what, button, busyWord, beside = null) => {
      // (a dialog grows in: measured once it has come to rest; pressed from the keyboard, as a
      // hovered button lifts by a pixel)
      await animationsDone(page);
      const el = await button.elementHandle();
      const before = [await box(el), beside && (await box(beside))];
      await button.press('Enter');
      const busy = page.getByRole('button', { name: busyWord, exact: true });
      await busy.waitFor();
      assert.ok(await busy.evaluate((b, e) => b === e, el), `${what}: another button says ${busyWord}`);
      assert.equal((await busy.textContent()).trim(), busyWord, what);
      await animationsDone(page);
      const after = [await box(el), beside && (await box(beside))];
      for (const [i, name] of [
        [0, 'the button'],
        [1, 'its neighbour'],
      ]) {
        if (!before[i]) continue;
        const [b, a] = [before[i], after[i]];
        assert.ok(
          Math.abs(a.width - b.width) < 0.5 && Math.abs(a.left - b.left) < 0.5,
          `${what}: ${name} at ${b.left} (${b.width} wide) before, at ${a.left} (${a.width} wide) busy`,
        );
      }
    };

    {
      const state = baseState();
      Object.assign(state.settings, { streamsEnded: 3, feedbackPromptDone: false });
      state.answers = { send_feedback: { duplicate: false } };
      // (the rating goes out first, answered)
      const app = await openApp(env.browser, env.server.url, { state, init: holding('send_feedback', 1) });
      t.after(app.close);
      const { page } = app;
      await page.getByRole('button', { name: 'Something is wrong' }).click();
      const form = page.getByRole('dialog', { name: 'Send feedback' });
      await form.getByRole('textbox').fill('The meme played twice');
      const send = form.getByRole('button', { name: 'Send' });
      await keepsPlace(
        page,
        'feedback',
        send,
        'Sending…',
        await form.getByRole('button', { name: 'Cancel' }).elementHandle(),
      );
    }
    {
      const state = baseState();
      state.answers = { builtin_keys: { freesound: false, giphy: false }, list_packs: [] };
      const app = await openApp(env.browser, env.server.url, { state, init: holding('import_url') });
      t.after(app.close);
      const { page } = app;
      await page.getByRole('navigation').getByRole('button', { name: 'Add memes' }).click();
      await page.getByRole('button', { name: 'From URL' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByLabel('Direct media link').fill('https://media.example/horn.mp3');
      const add = dialog.getByRole('button', { name: 'Add', exact: true });
      await keepsPlace(
        page,
        'link',
        add,
        'Loading…',
        await dialog.getByRole('button', { name: 'Cancel' }).elementHandle(),
      );
    }
    {
      const state = streamerState();
      const app = await openApp(env.browser, env.server.url, { state, init: holding('live_set_session') });
      t.after(app.close);
      const { page } = app;
      await page.getByRole('button', { name: 'Stream', exact: true }).click();
      const start = page.getByRole('button', { name: 'Go live' }).and(page.locator(':enabled'));
      await start.waitFor();
      await keepsPlace(page, 'go live', start, '…');
      assert.deepEqual(app.errors, []);
    }
  });
});
