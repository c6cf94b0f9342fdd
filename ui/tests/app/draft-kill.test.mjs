// The real application and its WebKit processes killed together a moment after a keystroke in
// the editor, before the window's own storage has written it: the next start opens the editor
// again with that keystroke in it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { dropSound, launchApp, openEditor, shellInSight, skipApp, until } from '../lib/app.mjs';

/** @param {string} path */
const keptName = (path) => {
  try {
    return JSON.parse(readFileSync(path, 'utf8')).draft?.name ?? null;
  } catch {
    return null;
  }
};

test('a kill a moment after a keystroke loses nothing of the draft', { skip: skipApp }, async (t) => {
  let app = await launchApp();
  t.after(() => app.close());
  await shellInSight(app);
  const card = await dropSound(app);
  await openEditor(app, card);
  await app.exec('const e = document.querySelector(".editor-name"); e.select();');
  await app.type('.editor-name', 'Boop');
  // The moment the data folder holds the last keystroke, everything ends at once.
  await until('the keystroke in the data folder', () => keptName(join(app.data, 'editor-draft.json')) === 'Boop');
  const pids = app.processes();
  assert.ok(pids.length > 1, 'the app and its web processes');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  await app.close({ keep: true });

  app = await launchApp({ again: app });
  const name = await until('the editor open again', () =>
    app.exec('return document.querySelector(".modal .editor-name")?.value ?? null'),
  );
  assert.equal(name, 'Boop');
  assert.ok(
    (await app.text('.editor-kept'))?.includes('Changes not saved when Quibbet closed are back.'),
    'the editor says the changes are back',
  );
});
