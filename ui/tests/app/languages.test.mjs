// The real main window in other languages: upper-cased labels follow the page's language from the
// first text on, and the sentences that name the streaming app read as sentences when the app is
// the generic "Other".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { byRole, launchApp, shellInSight, skipApp, until } from '../lib/app.mjs';

// The first element of a CSS selector, as a script expression.
const $ = (css) => `document.querySelector(${JSON.stringify(css)})`;
// The rendered text (innerText applies text-transform) of the element a script expression gives,
// once it shows it.
const shown = (app, element, what) =>
  until(what, () => app.exec(`const e = ${element}; return e && e.innerText.trim();`));
const texts = (language) =>
  JSON.parse(readFileSync(new URL(`../../src/i18n/tables/${language}.json`, import.meta.url), 'utf8'));

const switchLanguage = async (app, language) => {
  const settings = await app.invoke('get_settings');
  await app.invoke('save_settings', { settings: { ...settings, language } });
  await until(`the page in ${language}`, () =>
    app.exec('return document.documentElement.lang === arguments[0]', language),
  );
};

test(
  'the status pill is upper-cased by Turkish rules on a fresh start and by Dutch ones after a switch',
  { skip: skipApp },
  async (t) => {
    const app = await launchApp({ settings: { language: 'tr', streamApp: 'other' } });
    t.after(() => app.close());
    const pill = () => shown(app, $('.statuspill__btn'), 'the pill');
    await until('the Turkish pill', async () => (await pill()) === 'OVERLAY BAĞLI DEĞİL · DÜZELT');
    await switchLanguage(app, 'nl');
    await until('the Dutch pill', async () => (await pill()) === 'OVERLAY NIET VERBONDEN · HERSTELLEN');
  },
);

// Per language: the pill's overlay problem, the onboarding's title after choosing Other, the
// stream view's second set-up step, and the board's count in the plural form the web view picks.
const SENTENCES = {
  de: [
    'Das Overlay ist in deiner Streaming-App nicht verbunden',
    'Quibbet zu deiner Streaming-App hinzufügen',
    'Zu deiner Streaming-App hinzufügen',
    '6 Karten',
  ],
  it: [
    'L’overlay non è connesso nella tua app di streaming',
    'Aggiungi Quibbet alla tua app di streaming',
    'Aggiungilo alla tua app di streaming',
    '6 card',
  ],
  ru: [
    'Оверлей не подключён в вашей программе для стрима',
    'Добавьте Quibbet в вашу программу для стрима',
    'Добавьте в вашу программу для стрима',
    '6 карточек',
  ],
  pl: [
    'Nakładka nie jest połączona w twoim programie do streamowania',
    'Dodaj Quibbet do swojego programu do streamowania',
    'Dodaj do swojego programu do streamowania',
    '6 kart',
  ],
  tr: ['Overlay yayın uygulamanda bağlı değil', 'Quibbet’i yayın uygulamana ekle', 'Yayın uygulamana ekle', '6 kart'],
};

test(
  'with the app "Other" the pill, onboarding and stream view name it in sentences of de, it, ru, pl and tr',
  { skip: skipApp },
  async (t) => {
    const app = await launchApp({ settings: { streamApp: 'other' } });
    t.after(() => app.close());
    await shellInSight(app);
    // The counts below are of the cards a new library starts with.
    assert.equal((await app.invoke('get_library')).length, 6);
    const seen = {};
    for (const language of Object.keys(SENTENCES)) {
      await switchLanguage(app, language);
      await app.click('.statuspill__btn');
      const problem = await shown(app, $('.statuspill__row[data-problem="overlay"] .grow'), 'the overlay problem');
      // Its fix opens the onboarding, where Other leads to the step that adds the overlay.
      await app.click('.statuspill__row[data-problem="overlay"] button');
      await until('the app choices', () => app.exec('return document.querySelectorAll(".onb-app").length === 6'));
      await app.exec('[...document.querySelectorAll(".onb-app")].pop().click()');
      const title = await shown(app, byRole('heading', { level: 3 }, byRole('dialog')), 'the onboarding title');
      await app.exec(
        `${byRole('dialog')}.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))`,
      );
      await until('the onboarding closed', () => app.exec(`return !${byRole('dialog')}`));
      await app.exec('document.querySelectorAll(".sidebar .nav-btn")[2].click()');
      const step = await shown(app, $('.conn-step:nth-child(2) .conn-step-title'), 'the stream view');
      await app.exec('document.querySelectorAll(".sidebar .nav-btn")[0].click()');
      const board = byRole('region', { name: texts(language)['library.title'] });
      const count = await shown(app, byRole('status', {}, board), 'the board');
      seen[language] = [problem, title, step, count];
    }
    assert.deepEqual(seen, SENTENCES);
  },
);
