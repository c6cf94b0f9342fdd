// The library board in Chromium over the fake desktop bridge: what the streamer sees and what
// the back end is asked.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { baseState, card, dragFilesOver, openApp, skipScreens, useScreens } from '../lib/screen.mjs';

const env = useScreens({ before, after });

const names = (page) => page.locator('.lib-grid .lib-card__name').allTextContents();

describe('library board', { skip: skipScreens }, () => {
  test('search matches names and tags; a vanished tag filter shows all and filters again', async (t) => {
    const state = baseState({
      items: [
        card('a', 'Airhorn', { tags: ['hype'] }),
        card('b', 'Why', { tags: [] }),
        card('c', 'Sad trombone', { tags: ['fail'] }),
      ],
    });
    const app = await openApp(env.browser, env.server.url, { state });
    t.after(app.close);
    const { page } = app;
    await page.getByRole('searchbox', { name: 'Search cards' }).fill('HY');
    assert.deepEqual(await names(page), ['Airhorn', 'Why']);
    const count = page.getByRole('region', { name: 'Soundboard' }).getByRole('status');
    assert.equal(await count.textContent(), '2 of 3 cards');
    await page.getByRole('searchbox').fill('   ');
    assert.equal(await count.textContent(), '3 cards');
    await page.getByRole('searchbox').fill('');

    await page.getByRole('button', { name: '#fail' }).click();
    assert.deepEqual(await names(page), ['Sad trombone']);
    // The last card loses the tag: the filter shows everything, then filters again when it returns.
    const lib = (await app.fakeState()).items;
    await app.emit(
      'library',
      lib.map((c) => (c.id === 'c' ? { ...c, tags: [] } : c)),
    );
    assert.deepEqual(await names(page), ['Airhorn', 'Why', 'Sad trombone']);
    await app.emit(
      'library',
      lib.map((c) => (c.id === 'b' ? { ...c, tags: ['fail'] } : c)),
    );
    assert.deepEqual(await names(page), ['Why', 'Sad trombone']);
    assert.deepEqual(app.errors, []);
  });

  test('selection counts visible cards only; Delete removes them; Undo restores and focuses them; late Undo is refused', async (t) => {
    const state = baseState({
      items: ['a', 'b', 'c', 'd'].map((id, i) => card(id, `Card ${id}`, { tags: i === 2 ? ['x'] : ['y'] })),
    });
    const app = await openApp(env.browser, env.server.url, { state, clock: true });
    t.after(app.close);
    const { page } = app;
    await page.getByRole('button', { name: 'Select', exact: true }).click();
    for (const id of ['a', 'b', 'c']) await page.getByRole('button', { name: `Select Card ${id}` }).click();
    await page.getByRole('button', { name: '#y' }).click();
    assert.equal(await page.locator('.lib-selectbar__count').textContent(), '2 selected');
    await page.getByRole('toolbar', { name: 'Selected cards' }).getByRole('button', { name: 'Delete' }).click();
    await page.getByText('Deleted 2 cards').waitFor();
    assert.deepEqual(
      (await app.calls('delete_items')).map((c) => c.args),
      [{ ids: ['a', 'b'] }],
    );
    assert.equal(await page.locator('.lib-selectbar').count(), 0, 'a successful bulk delete leaves select mode');
    await page.getByRole('button', { name: '#y' }).click();
    assert.deepEqual(await names(page), ['Card c', 'Card d']);

    await page.clock.runFor(10000);
    await page.getByRole('button', { name: 'Undo' }).click();
    await page.getByText('Cards restored').waitFor();
    assert.deepEqual(await names(page), ['Card a', 'Card b', 'Card c', 'Card d']);
    // The Undo button went with its toast; the focus is on the first card back.
    await page.clock.runFor(100);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Play Card a');

    // Away from the pointer and the focus, the undo toast lasts as long as the back end keeps the
    // batch (the Undo pressed above left the pointer where the next toast comes, which holds it).
    await page.mouse.move(1, 1);
    await page.getByRole('button', { name: 'Play Card d' }).press('Delete');
    await page.getByText('Deleted: Card d').waitFor();
    await page.clock.runFor(14900);
    assert.equal(await page.getByRole('button', { name: 'Undo' }).count(), 1);
    await page.clock.runFor(200);
    assert.equal(await page.getByRole('button', { name: 'Undo' }).count(), 0);
  });

  test('an Undo answered UNDO_EXPIRED says so', async (t) => {
    const app = await openApp(env.browser, env.server.url, {
      state: baseState({ items: [card('a', 'Boom')] }),
      fail: { restore_items: 'Restore failed: UNDO_EXPIRED' },
      clock: true,
    });
    t.after(app.close);
    await app.page.getByRole('button', { name: 'Play Boom' }).press('Delete');
    await app.page.getByRole('button', { name: 'Undo' }).click();
    await app.page.getByText('Too late to undo').waitFor();
    assert.deepEqual(await names(app.page), []);
  });

  test('moving a card keeps every favourite at its library position', async (t) => {
    // Library order: n1 F1 n2 n3 F2 n4 — favourites show first on the board.
    const items = [
      card('n1', 'N1'),
      card('f1', 'F1', { favorite: true }),
      card('n2', 'N2'),
      card('n3', 'N3'),
      card('f2', 'F2', { favorite: true }),
      card('n4', 'N4'),
    ];
    const app = await openApp(env.browser, env.server.url, { state: baseState({ items }) });
    t.after(app.close);
    const { page } = app;
    assert.deepEqual(await names(page), ['F1', 'F2', 'N1', 'N2', 'N3', 'N4']);
    await page.getByRole('button', { name: 'Play N1' }).focus();
    await page.keyboard.press('Alt+ArrowRight');
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'reorder_items'));
    assert.deepEqual((await app.calls('reorder_items'))[0].args.ids, ['n2', 'f1', 'n1', 'n3', 'f2', 'n4']);
    assert.deepEqual(await names(page), ['F1', 'F2', 'N2', 'N1', 'N3', 'N4']);

    // The last favourite cannot move into the other group, by key or by drag.
    await page.getByRole('button', { name: 'Play F2' }).focus();
    await page.keyboard.press('Alt+ArrowRight');
    const f2 = await page.locator('li[data-card="f2"]').boundingBox();
    const n3 = await page.locator('li[data-card="n3"]').boundingBox();
    await page.mouse.move(f2.x + 20, f2.y + 20);
    await page.mouse.down();
    await page.mouse.move(n3.x + n3.width - 10, n3.y + 30, { steps: 5 });
    assert.equal(await page.locator('.is-drop-before, .is-drop-after').count(), 0);
    await page.mouse.up();
    assert.equal((await app.calls('reorder_items')).length, 1);
    assert.equal((await app.calls('play_item')).length, 0, 'the click that ends a drag does not play');

    // A drag within the group after 6 px shows the marker and reorders.
    const n4 = await page.locator('li[data-card="n4"]').boundingBox();
    const n2 = await page.locator('li[data-card="n2"]').boundingBox();
    await page.mouse.move(n4.x + 20, n4.y + 20);
    await page.mouse.down();
    await page.mouse.move(n2.x + 10, n2.y + 30, { steps: 5 });
    assert.equal(await page.locator('li[data-card="n2"].is-drop-before').count(), 1);
    await page.mouse.up();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'reorder_items').length === 2);
    assert.deepEqual((await app.calls('reorder_items'))[1].args.ids, ['n4', 'f1', 'n2', 'n1', 'f2', 'n3']);
  });

  // Off stream the engine plays the card on the speakers and answers so; the window only shows
  // that answer, as it shows a hotkey's activity entry, and asks nothing more of the host.
  test("playing without an overlay shows the engine's answer, each time, and plays nothing more", async (t) => {
    const state = baseState({ items: [card('a', 'Boom'), card('b', 'Bang')] });
    state.status.overlayClients = 0;
    state.settings.audio.monitor = false;
    state.playOutcome = 'offline:err.play.localOnly';
    const app = await openApp(env.browser, env.server.url, { state, clock: true });
    t.after(app.close);
    const { page } = app;
    const heard = page.locator('.toast').filter({ hasText: 'played on this computer’s sound device only' });
    await page.getByRole('button', { name: 'Play Boom' }).click();
    await heard.first().waitFor();
    await page.getByRole('button', { name: 'Play Bang' }).click();
    await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === 'play_item').length === 2);
    assert.deepEqual(
      (await app.calls('play_item')).map((c) => c.args.id),
      ['a', 'b'],
    );
    assert.equal((await app.calls('preview_item')).length, 0);
  });

  test('the keyboard menu opens beside the play button; files dropped on the window are imported', async (t) => {
    const app = await openApp(env.browser, env.server.url, {
      state: baseState({ items: [card('a', 'Boom')] }),
      clock: true,
    });
    t.after(app.close);
    const { page } = app;
    const play = page.getByRole('button', { name: 'Play Boom' });
    await play.focus();
    await page.keyboard.press('Shift+F10');
    const menu = page.getByRole('menu', { name: 'Actions for Boom' });
    await menu.waitFor();
    const [m, b] = [await menu.boundingBox(), await play.boundingBox()];
    assert.deepEqual([Math.round(m.x - b.x), Math.round(m.y - b.y)], [12, 12]);
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Delete');
    await page.keyboard.press('Escape');
    assert.equal(await menu.count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Play Boom');

    await dragFilesOver(page);
    await page.getByText('Drop sounds, GIFs or videos', { exact: true }).waitFor();
    await app.emit('drag-drop', { type: 'drop', paths: ['/home/me/cheer.wav'] });
    await page.getByText('Added “cheer”').waitFor();
    assert.equal(await page.locator('.lib-drop').count(), 0);
    assert.deepEqual(
      (await app.calls('import_files')).map((c) => c.args),
      [{ paths: ['/home/me/cheer.wav'] }],
    );
    assert.deepEqual(await names(page), ['Boom', 'cheer']);
  });
  // A file manager's drag offers addresses and a page, never "Files"; the page's own drags bring nothing.
  test('a drag of file addresses from another application shows the drop overlay; it goes when the drag leaves', async (t) => {
    const app = await openApp(env.browser, env.server.url, { state: baseState({ items: [card('a', 'Boom')] }) });
    t.after(app.close);
    const { page } = app;
    await page.getByRole('button', { name: 'Play Boom' }).waitFor();
    const drag = (type) =>
      page.evaluate((t) => {
        const dt = new DataTransfer();
        dt.setData('text/uri-list', 'file:///home/me/cheer.wav');
        dt.setData('text/html', '<a href="file:///home/me/cheer.wav">cheer.wav</a>');
        window.dispatchEvent(new DragEvent(t, { dataTransfer: dt, cancelable: true }));
      }, type);
    await drag('dragenter');
    await page.getByText('Drop sounds, GIFs or videos', { exact: true }).waitFor();
    await drag('dragleave');
    await page.locator('.lib-drop').waitFor({ state: 'detached' });
  });

  test('board keys and the card menu: / searches, Ctrl+A and Escape in select mode, Select and favourite', async (t) => {
    const app = await openApp(env.browser, env.server.url, {
      state: baseState({ items: ['a', 'b', 'c', 'd'].map((id) => card(id, `Card ${id}`)) }),
    });
    t.after(app.close);
    const { page } = app;
    await page.locator('body').press('/');
    assert.equal(await page.evaluate(() => document.activeElement.type), 'search');
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Play Card b' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Select' }).click();
    assert.equal(await page.locator('.lib-selectbar__count').textContent(), '1 selected');
    await page.getByRole('button', { name: 'Select Card d' }).click({ modifiers: ['Shift'] });
    assert.equal(await page.locator('.lib-selectbar__count').textContent(), '3 selected');
    await page.locator('.lib-head').click();
    await page.keyboard.press('Control+a');
    assert.equal(await page.locator('.lib-selectbar__count').textContent(), '4 selected');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.lib-selectbar').count(), 0);

    await page.getByRole('button', { name: 'Play Card c' }).hover();
    await page.locator('li[data-card="c"]').getByRole('button', { name: 'Add to favorites' }).click();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'save_item'));
    assert.equal((await app.calls('save_item'))[0].args.item.favorite, true);
    assert.deepEqual(await names(page), ['Card c', 'Card a', 'Card b', 'Card d']);
    assert.equal((await app.calls('play_item')).length, 0);
  });
  test('a large board mounts only the rows around the view; scrolling mounts the cards that come into it', async (t) => {
    const items = Array.from({ length: 3000 }, (_, i) =>
      card(`c${i}`, `Card ${i}`, { triggers: i % 7 ? [] : [{ type: 'sub' }] }),
    );
    const app = await openApp(env.browser, env.server.url, { state: baseState({ items }) });
    t.after(app.close);
    const { page } = app;
    await page.getByRole('button', { name: 'Play Card 0' }).waitFor();
    // What is mounted covers the view, from above its top to below its bottom, and is a few rows.
    const look = () =>
      page.evaluate(() => {
        const view = document.querySelector('.view').getBoundingClientRect();
        const lis = [...document.querySelectorAll('.lib-grid > li')];
        const box = (li) => li.getBoundingClientRect();
        const inView = lis
          .filter((li) => box(li).bottom > view.top && box(li).top < view.bottom)
          .map((li) => li.dataset.card);
        // Each card's row, read from where it is drawn, and its number of columns.
        const grid = document.querySelector('.lib-grid').getBoundingClientRect().top;
        const pitch = box(lis[0]).height + 16;
        const columns = lis.filter((li) => box(li).top === box(lis[0]).top).length;
        const misplaced = lis.filter(
          (li) => Math.round((box(li).top - grid) / pitch) !== Math.floor(Number(li.dataset.card.slice(1)) / columns),
        );
        return {
          ids: lis.map((li) => li.dataset.card),
          inView,
          misplaced: misplaced.map((li) => li.dataset.card),
          top: box(lis[0]).top - view.top,
          bottom: box(lis.at(-1)).bottom - view.bottom,
        };
      });
    const first = await look();
    assert.equal(first.ids[0], 'c0');
    assert.ok(first.ids.length < 100, `${first.ids.length} cards mounted`);
    assert.ok(first.bottom > 0, 'the rows below the view are mounted');
    assert.deepEqual(first.misplaced, []);

    for (const at of [0.5, 1]) {
      await page.locator('.view').evaluate((v, f) => (v.scrollTop = f * (v.scrollHeight - v.clientHeight)), at);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const now = await look();
      assert.ok(now.ids.length < 100, `${now.ids.length} cards mounted`);
      assert.ok(!now.ids.includes('c0'));
      if (at < 1) assert.ok(now.top < 0 && now.bottom > 0, 'the rows mounted reach past both edges of the view');
      // Every card is drawn at its place in the whole grid.
      assert.ok(now.inView.length >= 18, `${now.inView.length} cards in view`);
      assert.deepEqual(now.misplaced, []);
    }
    assert.equal((await look()).ids.at(-1), 'c2999');
    await page.getByRole('button', { name: 'Play Card 2999' }).click();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'play_item'));
    assert.deepEqual(
      (await app.calls('play_item')).map((c) => c.args.id),
      ['c2999'],
    );
    assert.deepEqual(app.errors, []);
  });

  test("a card keeps a still of its picture about the size it draws it, not the picture's own", async (t) => {
    const picture = (w, h) =>
      `data:image/svg+xml,${encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}"><rect width="${w}" height="${h}" fill="teal"/></svg>`)}`;
    const pictured = (id, w, h) =>
      card(id, `Pic ${id}`, { visual: { source: { type: 'url', url: picture(w, h), kind: 'image' } } });
    // A large picture, a wide one and one smaller than its card, which is kept as it is.
    const state = baseState({
      items: [pictured('big', 2000, 2000), pictured('wide', 3000, 600), pictured('small', 40, 30)],
    });
    // Every canvas the page makes; the stills are the ones never put in the document.
    const init = () => {
      const made = [];
      const make = document.createElement.bind(document);
      document.createElement = (tag, ...rest) => {
        const e = make(tag, ...rest);
        if (String(tag).toLowerCase() === 'canvas') made.push(e);
        return e;
      };
      window.__stills = made;
    };
    const app = await openApp(env.browser, env.server.url, { state, init });
    t.after(app.close);
    const { page } = app;
    await page.waitForFunction(
      () =>
        window.__stills.filter((c) => !c.isConnected).length === 3 &&
        document.querySelectorAll('.lib-card canvas:not([hidden])').length === 3,
      null,
      { polling: 50 },
    );
    const seen = await page.evaluate(() => {
      const box = document.querySelector('.lib-card__media').getBoundingClientRect();
      return {
        longest: Math.max(box.width, box.height) * devicePixelRatio,
        stills: window.__stills.filter((c) => !c.isConnected).map((c) => [c.width, c.height]),
      };
    });
    // The pictures load in any order: tell the stills apart by their shape.
    const shaped = (r) => seen.stills.find(([w, h]) => Math.abs(w / h - r) < 0.05);
    const [big, wide, small] = [shaped(1), shaped(5), shaped(4 / 3)];
    // Drawn at cover over a box of about `longest`, with room to grow by half.
    assert.ok(big && big[0] <= Math.ceil(seen.longest * 1.5), `big still ${big} for a ${seen.longest} px card`);
    assert.ok(big[0] >= Math.floor(seen.longest * 0.9), `big still ${big} is sharp enough`);
    assert.ok(wide && wide[1] <= Math.ceil(seen.longest * 1.5), `wide still ${wide}`);
    assert.deepEqual(small, [40, 30]);
    assert.deepEqual(app.errors, []);
  });
});
