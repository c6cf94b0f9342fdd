// The real application's addresses to copy, in every language at each window's default and
// smallest size: the whole address shows (wrapped where it must be, never cut) and its Copy
// button stands inside the field, in the settings window's Advanced tab (the phone remote and the
// local API) and in the main window's Stream view (the overlay address).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchApp, openSettings, shellInSight, skipApp, until } from '../lib/app.mjs';

const languages = JSON.parse(readFileSync(new URL('../../src/i18n/languages.json', import.meta.url))).map(
  (l) => l.code,
);
const config = JSON.parse(readFileSync(new URL('../../../config/app.json', import.meta.url)));
const main = config.windows.find((w) => w.label === 'main');

// Runs in the page: each address shown whole or not, as short words. The address is the text of
// a copy field (or of the input an older row used), its button the one beside it.
const problems = `
  const out = [];
  const fields = [...document.querySelectorAll('.code, .copy-row')].filter((f) => f.checkVisibility());
  if (!fields.length) out.push('no address shown');
  for (const f of fields) {
    const value = f.querySelector('.code__value, input');
    const button = f.querySelector('button');
    const v = value.getBoundingClientRect();
    const box = f.getBoundingClientRect();
    const text = value.value ?? value.textContent;
    if (value.scrollWidth > value.clientWidth + 1) out.push(text + ' cut to ' + Math.round(value.clientWidth) + ' px');
    if (v.right > document.documentElement.clientWidth + 0.5) out.push(text + ' past the window');
    const b = button && button.getBoundingClientRect();
    if (b && (b.left < box.left - 0.5 || b.right > box.right + 0.5)) out.push(text + ': its button outside the field');
  }
  return out;`;

async function inEveryLanguage(app, where) {
  const found = [];
  for (const language of languages) {
    const settings = await app.invoke('get_settings');
    await app.invoke('save_settings', { settings: { ...settings, language } });
    await until(`the page in ${language}`, () =>
      app.exec('return document.documentElement.lang === arguments[0]', language),
    );
    found.push(...(await app.exec(problems)).map((p) => `${where} ${language}: ${p}`));
  }
  return found;
}

test('addresses to copy show whole in every language at both sizes of each window', { skip: skipApp }, async (t) => {
  const app = await launchApp({ settings: { language: 'en', remote: { enabled: true, token: 'x'.repeat(32) } } });
  t.after(() => app.close());
  await shellInSight(app);
  const found = [];

  // The overlay address of Stream → Connection.
  await app.exec('document.querySelectorAll(".sidebar .nav-btn")[2].click()');
  await until('the overlay address', () => app.exec('return !!document.querySelector(".conn-step .code")'));
  for (const [width, height] of [
    [main.width, main.height],
    [main.minWidth, main.minHeight],
  ]) {
    await app.resize(width, height);
    await until(`the window at ${width} wide`, () => app.exec('return window.innerWidth <= arguments[0]', width));
    found.push(...(await inEveryLanguage(app, `main ${width}x${height}`)));
  }

  // The settings window's addresses: the phone remote and the local API.
  await openSettings(app, 'advanced');
  await until('the addresses', () => app.exec('return document.querySelectorAll(".copy-row").length > 1'));
  for (const [width, height] of [
    [720, 620],
    [560, 460],
  ]) {
    await app.resize(width, height);
    await until(`the window at ${width} wide`, () => app.exec('return window.innerWidth <= arguments[0]', width));
    found.push(...(await inEveryLanguage(app, `settings ${width}x${height}`)));
  }
  assert.deepEqual(found, []);
});
