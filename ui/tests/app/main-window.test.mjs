// The real application: its main window shows the shell, a dropped WAV becomes a card, and a card
// played from the board reaches an overlay page (Chromium) and comes back as played.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, shellInSight, skipApp, until, wav } from '../lib/app.mjs';
import { launchBrowser } from '../lib/screen.mjs';

test(
  'the main window shows the shell; a dropped WAV becomes a card; a played card is marked playing and logged as played',
  { skip: skipApp },
  async (t) => {
    const app = await launchApp({ settings: { audio: { stream: 'overlay', monitor: false } } });
    t.after(() => app.close());
    await shellInSight(app);
    const nav = await app.exec('return [...document.querySelectorAll(".sidebar .nav-btn")].map((b) => b.textContent)');
    assert.deepEqual(nav, ['Memes', 'Add memes', 'Stream', 'Viewers', 'Feedback', 'Settings']);
    // The pill's problem part follows the first status record, which may arrive after the shell.
    await until('the status pill', async () => (await app.text('.statuspill__btn')) === 'Overlay not connected · Fix');

    // A WAV dropped on the window: the host's drop event reaches the board, which imports it.
    const file = join(app.root, 'Beep.wav');
    // Long enough that the playing mark is still up when a loaded machine looks.
    writeFileSync(file, wav(10));
    await app.exec('window.__quibbet.__event("drag-drop", { type: "drop", paths: [arguments[0]] })', file);
    await until('the card', () => app.find('button[aria-label="Play Beep"]'));
    const saved = (await app.invoke('get_library')).find((c) => c.name === 'Beep');

    const browser = await launchBrowser();
    t.after(() => browser.close());
    const status = await app.invoke('get_status');
    const overlay = await (await browser.newContext()).newPage();
    await overlay.goto(status.overlayUrl);
    await until('the overlay page', async () => (await app.text('.statuspill__btn')) === 'Overlay connected');

    await app.click('button[aria-label="Play Beep"]');
    await until('the playing mark', () => app.exec('return !!document.querySelector(".lib-card.is-playing")'));
    const played = await until('the play log', async () =>
      (await app.invoke('get_activity')).find((e) => e.itemId === saved.id && e.outcome === 'played'),
    );
    assert.equal(played.itemName, 'Beep');
  },
);
