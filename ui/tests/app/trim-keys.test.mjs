// A sound trimmed by keyboard alone in the real main window, real X keys through xdotool: the
// editor opened with Enter, its Advanced tab reached with the arrows, the trim's fields nudged with
// the up and down arrows in tenths of a second, the invalid trim told beside its field, and the
// card saved with the trim the streamer set.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { byRole, dropSound, launchApp, shellInSight, skipApp, until } from '../lib/app.mjs';
import { axeInWindow, describe as describeAxe, judge, writeFindings } from '../lib/axe.mjs';
import { focusWindow, haveXdotool, press, typeText, windowNamed } from '../lib/xinput.mjs';

// What has the focus: its name, the label of the field around it, its text, whether it is marked
// invalid and the hint it is described by; null while the page itself has it.
const FOCUSED = `const e = document.activeElement;
  if (!e || e === document.body || e === document.documentElement) return null;
  const hint = (e.getAttribute('aria-describedby') || '').trim().split(/\\s+/).filter(Boolean)
    .map((id) => document.getElementById(id)?.textContent ?? '').join(' ');
  return {
    name: (e.getAttribute('aria-label') || e.textContent || '').replace(/\\s+/g, ' ').trim(),
    role: e.getAttribute('role') || '',
    field: e.closest('label.field')?.querySelector('.label')?.textContent ?? null,
    value: 'value' in e ? e.value : null,
    invalid: e.getAttribute('aria-invalid') === 'true',
    hint,
  };`;
const focused = (app) => app.exec(FOCUSED);

// Tab until the focus is on the field labelled `label`.
async function tabTo(app, label) {
  for (let i = 0; i < 40; ++i) {
    if ((await focused(app))?.field === label) return;
    await press(app, 'Tab');
  }
  assert.fail(`Tab never reached “${label}”; the focus is on ${JSON.stringify(await focused(app))}`);
}

test(
  "by keyboard alone a sound's trim is set with the arrows, an end before the start is told beside it, and the save keeps the trim",
  { skip: skipApp || (!haveXdotool && 'xdotool missing') },
  async (t) => {
    const app = await launchApp({
      settings: { starterSeeded: true, packCleanup: 'done', audio: { stream: 'overlay', monitor: false } },
    });
    t.after(() => app.close());
    await shellInSight(app);
    const card = await dropSound(app, 'Beep', 4);
    focusWindow(app, await until('the main window', () => windowNamed(app, 'Quibbet')));

    // Enter on the card's Edit opens its editor; the arrows walk its tabs to Advanced.
    await app.exec(`document.querySelector('li[data-card="${card.id}"] button[aria-label="Edit"]').focus()`);
    await press(app, 'Return');
    await until('the editor', () => app.find('.modal .editor'));
    const SELECTED_TAB = `document.querySelector('.editor-tabs [role="tab"][aria-selected="true"]')`;
    await app.exec(`${SELECTED_TAB}.focus()`);
    for (let i = 0; i < 4 && !(await focused(app))?.name.startsWith('Advanced'); ++i) await press(app, 'Right');
    assert.match((await focused(app))?.name ?? '', /^Advanced/, 'the arrows never reached the Advanced tab');
    await until('the Advanced pane', () => app.exec(`return !!${SELECTED_TAB}?.textContent.startsWith('Advanced')`));

    // Three presses of Up: 0.3 s, written as typed numbers are, never 0.30000000000000004.
    await tabTo(app, 'Start (s)');
    assert.equal((await focused(app)).value, '0');
    await press(app, 'Up', 'Up', 'Up');
    assert.equal((await focused(app)).value, '0.3');
    await press(app, 'Down', 'Down', 'Down', 'Down');
    assert.equal((await focused(app)).value, '0', 'the start went below zero');
    await press(app, 'Up', 'Up', 'Up');

    // An end before the start is marked and told beside the field while it is typed.
    await tabTo(app, 'End (s)');
    const endField = await focused(app);
    assert.equal(endField.value, '');
    assert.equal(endField.hint, 'Empty = play to the end');
    typeText(app, '0.2');
    await until('the end typed', async () => (await focused(app)).value === '0.2');
    const bad = await focused(app);
    assert.deepEqual([bad.invalid, bad.hint], [true, 'End must be after start']);
    const found = [];
    const failing = judge('the editor with an invalid trim', await axeInWindow(app), found);
    writeFindings('trim-keys', found);
    assert.deepEqual(failing, [], describeAxe(failing));

    // Up past the start mends it; the save holds the trim set by keys.
    await press(app, 'Up', 'Up', 'Up', 'Up');
    const mended = await focused(app);
    assert.deepEqual([mended.value, mended.invalid, mended.hint], ['0.6', false, 'Empty = play to the end']);
    await press(app, 'Up');
    await app.exec(`${byRole('button', { name: 'Save' })}.focus()`);
    await press(app, 'Return');
    await until('the editor closed', () => app.exec('return !document.querySelector(".modal")'));
    const saved = (await app.invoke('get_library')).find((c) => c.id === card.id);
    assert.deepEqual([saved.sound.startMs, saved.sound.endMs], [300, 700]);
  },
);
