// The real settings window's tab strip in every language at its default and smallest sizes, with
// the web view's own fonts: the tabs stand in one row, all in sight, the open one joined to its
// panel, and the arrow keys move between them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { launchApp, openSettings, shellInSight, skipApp, until } from '../lib/app.mjs';

// The settings window opens at 720 x 620 and can shrink to 560 x 460 (the desktop host sets both).
const SIZES = [
  [720, 620],
  [560, 460],
];
const languages = JSON.parse(readFileSync(new URL('../../src/i18n/languages.json', import.meta.url))).map(
  (l) => l.code,
);

// Runs in the page: what is wrong with the strip, as short words.
const stripProblems = `
  const strip = document.querySelector('[role="tablist"]');
  const tabs = [...strip.querySelectorAll('[role="tab"]')].map((el) => el.getBoundingClientRect());
  const shown = strip.querySelector('[aria-selected="true"]').getBoundingClientRect();
  const panel = document.querySelector('[role="tabpanel"]').getBoundingClientRect();
  const box = strip.getBoundingClientRect();
  const out = [];
  if (new Set(tabs.map((r) => Math.round(r.top))).size > 1) out.push('two rows');
  if (tabs.some((r) => r.left < box.left - 0.5 || r.right > box.right + 0.5)) out.push('a tab out of sight');
  if (Math.abs(shown.bottom - panel.top) > 1) out.push('the open tab apart from its panel');
  return out;`;

test('the settings tabs stand in one row in every language at both sizes', { skip: skipApp }, async (t) => {
  const app = await launchApp({ settings: { language: 'en' } });
  t.after(() => app.close());
  await shellInSight(app);
  await openSettings(app, 'playback');
  await until('the tab list', () => app.exec('return !!document.querySelector("[role=tablist]")'));

  // The arrows move the selection and the focus, wrapping at the ends; the page's heading is
  // the open tab's name.
  await app.exec('document.querySelector("[role=tab][aria-selected=true]").focus()');
  const moves = [];
  const headings = [];
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowLeft']) {
    await app.exec(
      'document.activeElement.dispatchEvent(new KeyboardEvent("keydown", { key: arguments[0], bubbles: true }))',
      key,
    );
    moves.push(
      await app.exec(
        'const e = document.activeElement; return e.getAttribute("aria-selected") === "true" ? e.textContent : null',
      ),
    );
    headings.push(await app.exec('return [...document.querySelectorAll("h1")].map((h) => h.textContent).join(" | ")'));
  }
  assert.deepEqual(moves, ['Voice', 'Advanced', 'General', 'Advanced']);
  assert.deepEqual(headings, moves);

  const problems = [];
  for (const [width, height] of SIZES) {
    await app.resize(width, height);
    await until(`the window at ${width} wide`, () => app.exec('return window.innerWidth <= arguments[0]', width));
    for (const language of languages) {
      const settings = await app.invoke('get_settings');
      await app.invoke('save_settings', { settings: { ...settings, language } });
      await until(`the page in ${language}`, () =>
        app.exec('return document.documentElement.lang === arguments[0]', language),
      );
      problems.push(...(await app.exec(stripProblems)).map((p) => `${width}x${height} ${language}: ${p}`));
    }
  }
  assert.deepEqual(problems, []);
});
