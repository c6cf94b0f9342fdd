// The Stream view's choice of streaming app by real X keys in the real main window: the six apps
// are one Tab stop, the arrows move among them (wrapping, Home and End to the ends) without
// choosing, and Enter chooses the app the focus is on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, shellInSight, skipApp, until } from '../lib/app.mjs';
import { axeInWindow, describe as describeAxe, judge, writeFindings } from '../lib/axe.mjs';
import { focusWindow, haveXdotool, press, windowNamed } from '../lib/xinput.mjs';

// The focused element: the app it stands for when it is one of the group's radios.
const FOCUSED = `const e = document.activeElement;
  const radio = e && e.closest('.stream-apps [role="radio"]');
  const radios = [...document.querySelectorAll('.stream-apps [role="radio"]')];
  return radio
    ? { at: radios.indexOf(radio), name: radio.textContent.trim(), checked: radio.getAttribute('aria-checked') }
    : { at: -1, name: (e && (e.getAttribute('aria-label') || e.textContent || '').trim()) || '' };`;
const focused = (app) => app.exec(FOCUSED);

test(
  "the Stream view's apps are one Tab stop that the arrows move through, and Enter chooses",
  { skip: skipApp || (!haveXdotool && 'xdotool missing') },
  async (t) => {
    const app = await launchApp({ settings: { streamApp: 'meld' } });
    t.after(() => app.close());
    await shellInSight(app);
    focusWindow(app, await until('the main window', () => windowNamed(app, 'Quibbet')));
    // Opened by a click: the board may still take the focus for its first card as it loads, which
    // a focused nav button and a key would race.
    await app.exec('document.querySelectorAll(".sidebar .nav-btn")[2].click()');
    await until('the apps', () => app.exec('return document.querySelectorAll(".stream-apps [role=radio]").length'));
    const names = await app.exec(
      'return [...document.querySelectorAll(".stream-apps [role=radio]")].map((r) => r.textContent.trim())',
    );
    assert.equal(names.length, 6);
    const meld = names.indexOf('Meld Studio');
    assert.ok(meld > 0, names.join(', '));

    // Tab reaches the group once, on the app chosen, and the next Tab leaves it.
    let at = await focused(app);
    for (let i = 0; i < 30 && at.at < 0; ++i) {
      await press(app, 'Tab');
      at = await focused(app);
    }
    assert.deepEqual(at, { at: meld, name: 'Meld Studio', checked: 'true' });
    await press(app, 'Tab');
    assert.equal((await focused(app)).at, -1, 'the second Tab stays among the apps');

    await app.exec('document.querySelectorAll(".stream-apps [role=radio]")[arguments[0]].focus()', meld);
    const last = names.length - 1;
    for (const [key, want] of [
      ['Right', meld + 1],
      ['Left', meld],
      ['Up', meld - 1],
      ['Home', 0],
      ['Left', last], // wraps
      ['Right', 0],
      ['End', last],
    ]) {
      await press(app, key);
      const now = await focused(app);
      assert.equal(now.at, want, `${key}: the focus on ${now.name}`);
    }
    // Moving chose nothing; Enter chooses the app the focus is on.
    assert.equal((await app.invoke('get_settings')).streamApp, 'meld');
    await press(app, 'Return');
    await until('the last app chosen', async () => (await app.invoke('get_settings')).streamApp === 'other');
    assert.deepEqual(await focused(app), { at: last, name: names[last], checked: 'true' });

    const found = [];
    const failing = judge('the Stream view', await axeInWindow(app), found);
    writeFindings('stream-app-keys', found);
    assert.deepEqual(failing, [], describeAxe(failing));
  },
);
