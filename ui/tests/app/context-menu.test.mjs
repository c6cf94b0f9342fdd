// A right-click with the real pointer: the web view's own menu (Back, Reload…) never opens, on
// the board's empty area nor in the editor, while a card's own menu still does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dropSound, launchApp, shellInSight, skipApp, until } from '../lib/app.mjs';
import { haveXdotool, mappedWindows, rightClick, windowNamed } from '../lib/xinput.mjs';

// A point of the page (viewport coordinates) for `script`, an expression giving an element: a
// spot inside it near its bottom-right corner, clear of the controls in it.
const spot = (app, script) =>
  app.exec(`const r = (${script}).getBoundingClientRect(); return { x: r.right - 12, y: r.bottom - 12 };`);

test(
  "a right-click on the board's empty area and in the editor opens no menu of the web view; a card's menu opens",
  { skip: skipApp || (!haveXdotool && 'xdotool missing') },
  async (t) => {
    const app = await launchApp();
    t.after(() => app.close());
    await shellInSight(app);
    await dropSound(app, 'Bonk', 1);
    const win = await until('the main window', () => windowNamed(app, 'Quibbet'));
    const before = mappedWindows(app);
    // A menu of its own would be mapped by now: the click's answer is drawn before the next one.
    const noNewWindow = async (where) => {
      await app.run('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => setTimeout(done, 0));');
      assert.deepEqual(mappedWindows(app), before, `a new window after the right-click ${where}`);
    };

    rightClick(app, win, ...Object.values(await spot(app, 'document.querySelector(".view")')));
    await noNewWindow("on the board's empty area");

    await app.exec('document.querySelector(".lib-card__actions button").click()');
    await until('the editor', () => app.find('.modal .editor'));
    rightClick(app, win, ...Object.values(await spot(app, 'document.querySelector(".modal-head")')));
    await noNewWindow('in the editor');
    assert.ok(await app.find('.modal .editor'), 'the editor stays open');
    await app.exec('document.querySelector(".modal-head button").click()');
    await until('the editor closed', async () => !(await app.find('.modal')));

    // The app's own menu is the page's: a card's right-click opens it.
    const card = await app.centre('.lib-card__play');
    rightClick(app, win, card.x, card.y);
    await until("the card's menu", () => app.find('.lib-menu'));
    // By now a menu the earlier clicks opened would be up, and holding the pointer.
    assert.deepEqual(mappedWindows(app), before);
  },
);
