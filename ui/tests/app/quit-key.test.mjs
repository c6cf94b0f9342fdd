// Ctrl+Q in the real main window ends the app as the tray's Quit does, with the focus in a field
// too; a second start opens on the same data.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { dropSound, launchApp, shellInSight, skipApp, until } from '../lib/app.mjs';
import { focusWindow, haveXdotool, keys, windowNamed } from '../lib/xinput.mjs';

test(
  'Ctrl+Q quits from the main window, from its search field too',
  { skip: skipApp || (!haveXdotool && 'xdotool missing') },
  async (t) => {
    let app = await launchApp();
    t.after(() => app.close());
    await shellInSight(app);
    await dropSound(app, 'Kept', 1);
    focusWindow(app, await until('the main window', () => windowNamed(app, 'Quibbet')));
    await app.exec('document.querySelector("input[type=search]").focus()');
    const pid = app.appPid();
    assert.ok(pid, 'the app runs');
    keys(app, 'ctrl+q');
    await until('the app to end', () => app.appPid() === null);
    await app.close({ keep: true });

    app = await launchApp({ again: app });
    await until('the card after the restart', () => app.find('button[aria-label="Play Kept"]'));
  },
);
