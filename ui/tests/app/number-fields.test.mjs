// The real application's number fields typed into with real keys in English, German, French and
// Polish: what the streamer types stays as typed while the field has the focus (no 0 put in
// after clearing, no rounding while typing); the empty field's fallback and the rounding show
// once Tab leaves it, and text that is no number stays, marked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dropSound, launchApp, openEditor, openSettings, shellInSight, skipApp, until } from '../lib/app.mjs';

// WebDriver keys: Ctrl+A (Control pressed again lets it go), Backspace and Tab as a person
// presses them.
const CLEAR = '\uE009a\uE009\uE003';
const TAB = '\uE004';
const table = (code) => JSON.parse(readFileSync(new URL(`../../src/i18n/tables/${code}.json`, import.meta.url)));

// What each typed text shows while focused and after Tab, and whether it is marked invalid then:
// [typed, after Tab, invalid]. A comma is the decimal sign in de, fr and pl, and no number in en.
const CASES = {
  en: [
    ['90', '90', false],
    ['', '0', false],
    ['12s', '12s', true],
    ['2,5', '2,5', true],
    ['2.5', '3', false],
  ],
};
for (const code of ['de', 'fr', 'pl'])
  CASES[code] = [
    ['90', '90', false],
    ['', '0', false],
    ['12s', '12s', true],
    ['2,5', '3', false],
    ['2.5', '3', false],
  ];

// Runs in the page: the field's text, whether it has the focus and whether it is marked invalid.
const seen = `const f = document.querySelector(arguments[0]);
  return { text: f.value, focused: document.activeElement === f, invalid: f.getAttribute('aria-invalid') === 'true' };`;

test(
  'the per-viewer cooldown keeps what is typed while focused, in en, de, fr and pl',
  { skip: skipApp },
  async (t) => {
    const app = await launchApp({ settings: { language: 'en' } });
    t.after(() => app.close());
    await shellInSight(app);
    const card = await dropSound(app, 'Ding');
    await openEditor(app, card);
    await app.exec('document.querySelectorAll(".editor-tabs button")[1].click()');

    const problems = [];
    for (const [code, cases] of Object.entries(CASES)) {
      const settings = await app.invoke('get_settings');
      await app.invoke('save_settings', { settings: { ...settings, language: code } });
      await until(`the editor in ${code}`, () =>
        app.exec('return document.documentElement.lang === arguments[0]', code),
      );
      // The field found by its label, as the streamer reads it in this language.
      const label = table(code)['editor.userCooldown'];
      const field = await until(`the per-viewer cooldown labelled ${label}`, () =>
        app.exec(
          `const l = [...document.querySelectorAll('.editor-pane:not([hidden]) label.field')].find((x) => x.querySelector('.label').textContent === arguments[0]);
       if (!l) return null; l.querySelector('input').setAttribute('data-under-test', arguments[1]); return true;`,
          label,
          code,
        ),
      );
      assert.ok(field);
      const css = `input[data-under-test="${code}"]`;
      for (const [typed, left, invalid] of cases) {
        await app.click(css);
        await app.type(css, CLEAR + typed);
        const focused = await app.exec(seen, css);
        if (!focused.focused || focused.text !== typed)
          problems.push(`${code} "${typed}": reads "${focused.text}" while focused (focus ${focused.focused})`);
        await app.type(css, TAB);
        const after = await app.exec(seen, css);
        if (after.focused || after.text !== left || after.invalid !== invalid)
          problems.push(`${code} "${typed}": reads "${after.text}" after Tab, invalid ${after.invalid}`);
      }
    }
    assert.deepEqual(problems, []);

    // What was stored is what was typed, rounded: Save sends the last readable value.
    await app.exec('document.querySelector(".modal-foot .btn--yellow").click()');
    await until('the editor to close', async () => !(await app.find('.modal .editor')));
    assert.equal((await app.invoke('get_library')).find((c) => c.id === card.id).userCooldownSecs, 3);
  },
);

test('a settings number in German: "2,5" stays marked and is not saved, "12" is', { skip: skipApp }, async (t) => {
  const app = await launchApp({ settings: { language: 'de', maxQueue: 5 } });
  t.after(() => app.close());
  await shellInSight(app);
  await openSettings(app, 'playback');
  const label = table('de')['settings.maxQueue'];
  const css = await until('the queue limit', () =>
    app.exec(
      `const l = [...document.querySelectorAll('label.set-label')].find((x) => x.textContent === arguments[0]);
       return l ? '#' + CSS.escape(l.htmlFor) : null;`,
      label,
    ),
  );
  await app.click(css);
  await app.type(css, `${CLEAR}2,5`);
  // A fraction is no whole number: marked as it is typed, not only once the field is left.
  assert.deepEqual(await app.exec(seen, css), { text: '2,5', focused: true, invalid: true });
  await app.type(css, TAB);
  assert.deepEqual(await app.exec(seen, css), { text: '2,5', focused: false, invalid: true });
  assert.equal((await app.invoke('get_settings')).maxQueue, 5);
  await app.click(css);
  await app.type(css, `${CLEAR}12${TAB}`);
  await until('the saved limit', async () => (await app.invoke('get_settings')).maxQueue === 12);
  assert.deepEqual(await app.exec(seen, css), { text: '12', focused: false, invalid: false });
});
