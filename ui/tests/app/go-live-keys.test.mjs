// Going live, ending the stream and making a new setup by keyboard alone in the real main window,
// real X keys through xdotool, against the loopback tip-service stand-in: each press that takes
// its panel away (Go live, End stream) leaves the focus on the new panel's heading, which a screen
// reader reads by its name, never on the page; Shift+Tab stays inside "End this stream?"; and a
// new setup saved with Enter is the one chosen.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, shellInSight, skipApp, until } from '../lib/app.mjs';
import { axeInWindow, describe as describeAxe, judge, writeFindings } from '../lib/axe.mjs';
import { a11yBus, haveGdbus, readerHas, withReader } from '../lib/atspi.mjs';
import { focusWindow, haveXdotool, press, typeText, windowNamed } from '../lib/xinput.mjs';
import { startFakeTips } from '../../../tests/web/lib/fake-tips.mjs';

// What has the focus, by its accessible name; null while the page itself has it.
const FOCUSED = `const e = document.activeElement;
  if (!e || e === document.body || e === document.documentElement) return null;
  const name = (e.getAttribute('aria-label') || e.textContent || '').replace(/\\s+/g, ' ').trim();
  return { name, tag: e.tagName, disabled: !!e.disabled };`;
const focused = (app) => app.exec(FOCUSED);

async function focusLands(app, wanted, what) {
  let last = null;
  try {
    return await until(what, async () => {
      last = await focused(app);
      return last && wanted(last) && last;
    });
  } catch (failure) {
    assert.fail(`${what}: the focus is on ${last ? `“${last.name}” (${last.tag})` : 'the page itself'}`);
    throw failure;
  }
}

// Tab until the focus is on the enabled button named `name`.
async function tabTo(app, name) {
  for (let i = 0; i < 40; ++i) {
    const at = await focused(app);
    if (at?.name === name && !at.disabled) return;
    await press(app, 'Tab');
  }
  assert.fail(`Tab never reached “${name}”; the focus is on ${JSON.stringify(await focused(app))}`);
}

test(
  'by keyboard alone, going live and ending the stream each leave the focus on the new panel; a new setup is saved with Enter',
  { skip: skipApp || (!haveXdotool && 'xdotool missing') || (!haveGdbus && 'gdbus missing') },
  async (t) => {
    const tips = await startFakeTips();
    t.after(() => tips.stop());
    const app = await launchApp({
      settings: { tipsEnabled: true, tips: { trunePlayer: true } },
      env: { QUIBBET_TIP_API_BASE: tips.base, ...withReader },
    });
    t.after(() => app.close());
    await shellInSight(app);
    focusWindow(app, await until('the main window', () => windowNamed(app, 'Quibbet')));
    await app.exec('document.querySelectorAll(".sidebar .nav-btn")[2].focus()');
    await press(app, 'Return');
    try {
      await until('"Go live" on', () =>
        app.exec(
          'return [...document.querySelectorAll(".stream-control button")].some((b) => b.textContent === "Go live" && !b.disabled)',
        ),
      );
    } catch (failure) {
      // What the start row said and what the service was sent: which of its conditions held it off.
      const shown = await app
        .exec('return document.querySelector(".stream-control")?.innerText ?? "(no stream panel)"')
        .catch((e) => `(the page did not answer: ${e.message})`);
      const view = await app
        .exec('return document.querySelector(".nav-btn[aria-current]")?.textContent ?? null')
        .catch(() => null);
      failure.message +=
        `\nthe view shown: ${JSON.stringify(view)}\nthe stream panel reads: ${JSON.stringify(shown)}` +
        `\nframes the service had: ${JSON.stringify(tips.frames?.slice(-10))}` +
        `\nrequests the service had: ${JSON.stringify(tips.requests?.slice(-15))}`;
      throw failure;
    }

    await tabTo(app, 'Go live');
    await press(app, 'Return');
    await until('the session live at the service', () => tips.session?.state === 'live');
    await focusLands(app, (f) => f.name === 'Live', 'the running panel');
    const bus = await until("the app's accessibility bus", () => a11yBus(app));
    await readerHas(bus, (f) => f.name === 'Live', 'the reader on the focus named Live');
    assert.equal((await focused(app)).tag, 'H2', "the running panel's heading");
    const found = [];
    const failing = judge('the running stream', await axeInWindow(app), found);
    writeFindings('go-live-keys', found);
    assert.deepEqual(failing, [], describeAxe(failing));

    await tabTo(app, 'End stream');
    await press(app, 'Return');
    await until('the question', () => app.exec('return !!document.querySelector(".modal")'));
    // Shift+Tab from its first control wraps inside it: behind it, Enter would start a new session.
    await app.exec('document.querySelector(".modal button:not([disabled])").focus()');
    await press(app, 'shift+Tab');
    assert.ok(
      await app.exec('return document.querySelector(".modal").contains(document.activeElement)'),
      'Shift+Tab left "End this stream?"',
    );
    await tabTo(app, 'Yes');
    await press(app, 'Return');
    await until('the session ended at the service', () => tips.session?.state === 'ended');
    // (The stand-in keeps no stream records, so no recap comes between.)
    await focusLands(app, (f) => f.tag === 'H2' && f.name === 'Next stream', "the next stream's heading");

    // A new setup: its name takes the focus, Enter saves it, and the focus is back on New.
    await tabTo(app, 'New');
    await press(app, 'Return');
    await focusLands(app, (f) => f.tag === 'INPUT', "the setup's name");
    typeText(app, 'Late show');
    await until('the name typed', () => app.exec('return document.activeElement.value === "Late show"'));
    await press(app, 'Return');
    await until('the setup dialog closed', () => app.exec('return !document.querySelector(".modal")'));
    await focusLands(app, (f) => f.name === 'New', 'the New button');
    const settings = await app.invoke('get_settings');
    const chosen = settings.streamPresets.find((p) => p.id === settings.streamPresetSelected);
    assert.equal(chosen?.name, 'Late show');
    tips.assertNoRepeats();
  },
);
