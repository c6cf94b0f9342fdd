// The windows with a keyboard alone, real X keys through xdotool: a card added, played and
// edited, the settings opened, a sound device changed, the settings closed with Ctrl+W and with
// Escape, and each question cancelled with Escape; a ring marks the focus at every stop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, shellInSight, skipApp, until } from '../lib/app.mjs';
import { havePulse, startPulse } from '../lib/pulse.mjs';
import { focusWindow, focusedWindow, haveXdotool, keys, press, typeKeys, windowNamed } from '../lib/xinput.mjs';

// What has the focus, and whether a ring shows it: an outline or a shadow on the control, or on
// the track drawn for a switch's unseen checkbox. Null when nothing but the page has it.
const FOCUSED = `const e = document.activeElement;
  if (!e || e === document.body) return null;
  const ring = (n) => { if (!n) return false; const s = getComputedStyle(n);
    return (s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 2) || s.boxShadow !== 'none'; };
  const name = e.getAttribute('aria-label') || e.textContent.trim() || e.id || e.tagName;
  return { name, tag: e.tagName, id: e.id, cls: String(e.className), visible: e.matches(':focus-visible'),
    ring: ring(e) || (e.matches('.toggle input') && ring(e.nextElementSibling)) };`;

// Presses `key` until the focused control is the one `wanted` picks (a predicate of the
// FOCUSED record), at most `max` times; every stop on the way must show its ring.
async function pressTo(app, key, wanted, what, max = 60) {
  for (let i = 0; i < max; ++i) {
    await press(app, key);
    const at = await app.exec(FOCUSED);
    assert.ok(at, `${key} left the focus on the page itself, on the way to ${what}`);
    assert.ok(at.visible && at.ring, `no focus ring on “${at.name}” (${at.tag}.${at.cls}) on the way to ${what}`);
    if (wanted(at)) return at;
  }
  throw new Error(`${max} presses of ${key} did not reach ${what}`);
}
const named = (text) => (at) => at.name.startsWith(text);

const focusIs = async (app, wanted, what) => {
  const at = await until(what, async () => {
    const f = await app.exec(FOCUSED);
    return f && wanted(f) && f;
  });
  assert.ok(at.visible && at.ring, `no focus ring on ${what}`);
};

const toastSays = (app, text) =>
  until(`the toast “${text}”`, () =>
    app.exec(
      'return [...document.querySelectorAll(".toasts .toast")].some((n) => n.textContent.includes(arguments[0]))',
      text,
    ),
  );

test(
  'a keyboard alone adds, plays and edits a card, changes a device in the settings and closes them, and cancels every question',
  { skip: skipApp || (!haveXdotool && 'xdotool missing') || (!havePulse && 'pulseaudio missing') },
  async (t) => {
    const pulse = await startPulse();
    t.after(() => pulse.stop());
    pulse.nullSink('first_out', 'First_Out');
    pulse.nullSink('second_out', 'Second_Out');
    const app = await launchApp({
      settings: {
        audio: { stream: 'device', streamDevice: 'First_Out', monitor: false },
        remote: { enabled: true, token: 'z'.repeat(32) },
      },
      env: { PULSE_SERVER: pulse.address },
    });
    t.after(() => app.close());
    await shellInSight(app);
    const [main] = await app.windows();
    const mainX = await until('the main window', () => windowNamed(app, 'Quibbet'));
    focusWindow(app, mainX);

    // Add: Add memes, New card, a name, Enter.
    await pressTo(app, 'Tab', named('Add memes'), 'Add memes');
    await press(app, 'Return');
    await pressTo(app, 'Tab', named('New card'), 'New card');
    await press(app, 'Return');
    await pressTo(app, 'Tab', (at) => at.cls.includes('editor-name'), "the card's name");
    await press(app, 'ctrl+a');
    await typeKeys(app, 'Keyed');
    await press(app, 'Return');
    await toastSays(app, 'Added “Keyed”');
    const card = await until('the saved card', async () =>
      (await app.invoke('get_library')).find((c) => c.name === 'Keyed'),
    );

    // Play it from the board.
    await pressTo(app, 'shift+Tab', named('Memes'), 'Memes');
    await press(app, 'Return');
    await pressTo(app, 'Tab', named('Play Keyed'), 'the card');
    await press(app, 'Return');
    await until('the play', async () => (await app.invoke('get_activity')).some((e) => e.itemId === card.id));

    // Edit it: its Edit button, the name, Enter.
    const editButton = (at) => at.name === 'Edit' && at.id.endsWith('edit');
    await pressTo(app, 'Tab', editButton, "the card's Edit");
    const editId = (await app.exec(FOCUSED)).id;
    await press(app, 'Return');
    await pressTo(app, 'Tab', (at) => at.cls.includes('editor-name'), "the card's name");
    await press(app, 'End');
    await typeKeys(app, ' 2');
    await press(app, 'Return');
    await toastSays(app, 'Saved');
    await until('the new name', async () =>
      (await app.invoke('get_library')).some((c) => c.id === card.id && c.name === 'Keyed 2'),
    );
    await focusIs(app, (at) => at.id === editId, 'the Edit button again');

    // The editor's Delete question: Escape answers No and leaves the editor open; a second
    // Escape closes the editor and the focus is back on Edit.
    await press(app, 'Return');
    await pressTo(app, 'Tab', named('Delete'), 'Delete');
    await press(app, 'Return');
    await focusIs(app, named('No'), 'No');
    await press(app, 'Escape');
    await focusIs(app, named('Delete'), 'Delete again');
    assert.ok(await app.find('.modal .editor'), 'the editor stays open');
    await press(app, 'Escape');
    await until('the editor closed', async () => !(await app.find('.modal')));
    await focusIs(app, (at) => at.id === editId, 'the Edit button after the editor');
    assert.ok(
      (await app.invoke('get_library')).some((c) => c.id === card.id),
      'the card is kept',
    );

    // The settings: Ctrl+, from the board, the Sound tab by its arrow key, the device by arrows.
    const openSettingsByKey = async () => {
      keys(app, 'ctrl+comma');
      const x = await until('the settings window', () => windowNamed(app, 'Settings'));
      const win = await until('its page', async () => (await app.windows()).find((h) => h !== main));
      await app.switchTo(win);
      await until('the tabs', () => app.exec('return !!document.querySelector(".setwin-tab")'));
      focusWindow(app, x);
      return x;
    };
    // The keyboard goes back to the main window, to the control it was on there.
    const closed = async (how) => {
      await until(`the settings closed by ${how}`, async () => !windowNamed(app, 'Settings'));
      await until('the keyboard back in the main window', () => focusedWindow(app) === mainX);
      await app.switchTo(main);
      await focusIs(app, (at) => at.id === editId, 'the Edit button, where the focus was');
    };
    await openSettingsByKey();
    await pressTo(app, 'Tab', (at) => at.id === 'setwin-tab-general', 'the General tab');
    await press(app, 'Right');
    await focusIs(app, (at) => at.id === 'setwin-tab-sound', 'the Sound tab');
    await pressTo(app, 'Tab', (at) => at.id === 'set-stream-device', 'the stream device');
    await press(app, 'Down');
    const chosen = await until('another device chosen', async () => {
      const value = await app.exec('return document.querySelector("#set-stream-device").value');
      return value !== 'First_Out' && value;
    });
    await until('the other device saved', async () => (await app.invoke('get_settings')).audio.streamDevice === chosen);
    keys(app, 'ctrl+w');
    await closed('Ctrl+W');

    // Again, to the pairing's reset question: Escape cancels it and keeps the window, a second
    // Escape closes the window.
    await openSettingsByKey();
    await pressTo(app, 'Tab', (at) => at.id === 'setwin-tab-general', 'the General tab');
    await press(app, 'End');
    await focusIs(app, (at) => at.id === 'setwin-tab-advanced', 'the Advanced tab');
    await pressTo(app, 'Tab', named('Reset pairing'), 'Reset pairing');
    await press(app, 'Return');
    await until('the question', () => app.find('.modal'));
    await press(app, 'Escape');
    await until('the question gone', async () => !(await app.find('.modal')));
    await focusIs(app, named('Reset pairing'), 'Reset pairing again');
    assert.ok(windowNamed(app, 'Settings'), 'the settings stay open');
    assert.equal((await app.invoke('get_settings')).remote.token, 'z'.repeat(32), 'the pairing is kept');
    keys(app, 'Escape');
    await closed('Escape');
  },
);
