// The real application: a card edited in the main window's editor is saved and read back equal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { byRole, dropSound, launchApp, openEditor, shellInSight, skipApp, until } from '../lib/app.mjs';

test('a card edited in the editor is saved and read back equal through get_library', { skip: skipApp }, async (t) => {
  const app = await launchApp();
  t.after(() => app.close());
  await shellInSight(app);
  const before = await dropSound(app);
  await openEditor(app, before);
  await app.exec('const e = document.querySelector(".editor-name"); e.select();');
  await app.type('.editor-name', 'Boop');
  await app.click('.editor-swatch[aria-label="Sky"]');
  await app.click('.editor-fav');
  // The Advanced tab: the tags field and the end of the sound.
  await app.exec(
    '[...document.querySelectorAll(".editor-tabs button")].find((b) => b.textContent.startsWith("Advanced")).click()',
  );
  await app.type('.editor-pane:not([hidden]) .editor-inline--wide input.input', 'Hype, fail, hype');
  await app.exec(
    '[...document.querySelectorAll(".editor-tabs button")].find((b) => b.textContent.startsWith("How to trigger")).click()',
  );
  await app.exec(
    '[...document.querySelectorAll(".editor-pane:not([hidden]) button")].find((b) => b.textContent.includes("Add trigger")).click()',
  );
  await app.exec(`${byRole('button', { name: 'New sub' }, byRole('group', { name: 'Add trigger' }))}.click()`);
  await app.exec('[...document.querySelectorAll(".modal-foot button")].find((b) => b.textContent === "Save").click()');
  await until('the editor to close', async () => !(await app.find('.modal .editor')));

  const after = (await app.invoke('get_library')).find((c) => c.id === before.id);
  assert.deepEqual(after, {
    ...before,
    name: 'Boop',
    color: 'sky',
    favorite: true,
    tags: ['hype', 'fail'],
    // (the new trigger's id is the store's)
    triggers: [{ type: 'sub', includeGifts: true, id: 't1' }],
  });
  assert.equal(await app.text(`li[data-card="${before.id}"] .lib-card__name`), 'Boop');
});
