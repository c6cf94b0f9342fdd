// The real application in French against the loopback tip-service stand-in: prices typed with a
// decimal comma in WebKit's own text fields reach the tip menu as typed, and text that is no
// price is kept, marked and never sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchApp, shellInSight, skipApp, until, wav } from '../lib/app.mjs';
import { startFakeTips } from '../../../tests/web/lib/fake-tips.mjs';

// WebDriver keys: Tab leaves a field as a person's Tab does.
const TAB = '\uE004';

test('a French price "3,5" is sent as 350; "abc" stays, marked, and blocks Save', { skip: skipApp }, async (t) => {
  const tips = await startFakeTips();
  t.after(() => tips.stop());
  const app = await launchApp({
    settings: { language: 'fr', tipsEnabled: true, tips: { trunePlayer: true } },
    env: { QUIBBET_TIP_API_BASE: tips.base },
  });
  t.after(() => app.close());
  await shellInSight(app);
  // A sound dropped on the window as the host hands drops over (the board's labels are French).
  const file = join(app.root, 'Klaxon.wav');
  writeFileSync(file, wav(2));
  await app.exec('window.__quibbet.__event("drag-drop", { type: "drop", paths: [arguments[0]] })', file);
  const card = await until('the card', async () => (await app.invoke('get_library')).find((c) => c.name === 'Klaxon'));
  await until('the tip session', () => tips.playerConnected());
  tips.setMenu([{ id: card.id, kind: 'meme', name: 'Klaxon', emoji: null, thumb: null, price: 300, enabled: true }]);
  const menuPrice = () => tips.menu.find((m) => m.id === card.id)?.price;

  // The Viewers screen's tip menu: the price shows as French writes it and takes a decimal comma.
  await app.exec('document.querySelectorAll(".sidebar .nav-btn")[3].click()');
  const field = '.viewers-price input';
  await until(
    'the tip menu price',
    async () => (await app.exec(`return document.querySelector('${field}')?.value`)) === '3,00',
  );
  await app.exec(`document.querySelector('${field}').select()`);
  await app.type(field, `3,5${TAB}`);
  await until('the typed price at the service', () => menuPrice() === 350);
  assert.equal(await app.exec(`return document.querySelector('${field}').value`), '3,5');

  // Text that is no price: kept as typed, marked, with how to write one, and nothing sent.
  const sent = tips.requests.length;
  await app.exec(`document.querySelector('${field}').select()`);
  await app.type(field, `abc${TAB}`);
  await until('the mark', () =>
    app.exec(`return document.querySelector('${field}').getAttribute('aria-invalid') === 'true'`),
  );
  assert.equal(await app.exec(`return document.querySelector('${field}').value`), 'abc');
  assert.match(
    await app.text('.viewers-price .error-text'),
    /^Ce n’est pas un prix\. Écrivez-le ainsi\u00a0: 1\u202f234,50\.$/,
  );
  assert.equal(menuPrice(), 350);
  assert.deepEqual(
    tips.requests.slice(sent).filter((r) => r.startsWith('PATCH')),
    [],
  );

  // The card editor's price: "abc" keeps Save from sending anything; "4,5" is sold at 450.
  await app.exec('document.querySelectorAll(".sidebar .nav-btn")[0].click()');
  await until('the board', () => app.find(`li[data-card="${card.id}"]`));
  await app.exec(`document.querySelector('li[data-card="${card.id}"] button[aria-label="Modifier"]').click()`);
  await until('the editor', () => app.find('.modal .editor'));
  await app.exec('document.querySelectorAll(".editor-tabs button")[1].click()');
  const price = '.editor-inline--tip input.input';
  // The price just sent from the tip menu, as French writes it: the editor reads the record the
  // menu's answer brought, not the one read before the edit.
  await until(
    'the editor price',
    async () => (await app.exec(`return document.querySelector('${price}')?.value`)) === '3,50',
  );
  await app.exec(`document.querySelector('${price}').select()`);
  await app.type(price, 'abc');
  const save = 'document.querySelector(".modal-foot .btn--yellow").click()';
  await app.exec(save);
  await until('the editor message', async () => /^Ce n’est pas un prix/.test((await app.text('.editor-error')) || ''));
  assert.ok(await app.find('.modal .editor'));
  assert.equal(menuPrice(), 350);
  await app.exec(`document.querySelector('${price}').select()`);
  await app.type(price, '4,5');
  await app.exec(save);
  await until('the editor to close', async () => !(await app.find('.modal .editor')));
  await until('the card sold at the typed price', () => menuPrice() === 450);
  tips.assertNoRepeats();
});
