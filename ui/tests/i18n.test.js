import { beforeAll, describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import {
  LanguageList,
  TranslateContext,
  formatHotkey,
  isLanguageLoaded,
  loadLanguage,
  makeTranslator,
  siteUrl,
  t,
  tables,
  useTranslate,
} from '../src/i18n/index.js';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createTranslator, placeholdersOf } from '../src/i18n/translate.js';
import { checkTranslations } from '../scripts/check-translations.mjs';
import { FlagPictures } from '../src/design/flags.js';

describe('t', () => {
  it('fills placeholders and falls back to the key or to English', () => {
    expect(t('common.error', { msg: 'X' })).toBe('Something went wrong: X');
    expect(t('common.error')).toBe('Something went wrong: {msg}');
    expect(t('no.such.key')).toBe('no.such.key');
    expect(makeTranslator('xx')('common.save')).toBe('Save');
    expect(makeTranslator('xx').language).toBe('en');
  });

  it('loads a table other than English on demand and speaks English until then', async () => {
    expect(isLanguageLoaded('de')).toBe(false);
    expect(makeTranslator('de')('nav.settings')).toBe('Settings');
    const [first, again] = await Promise.all([loadLanguage('de'), loadLanguage('de')]);
    expect([first, again]).toEqual(['de', 'de']);
    expect(makeTranslator('de').language).toBe('de');
    expect(makeTranslator('de')('nav.settings')).toBe(tables.de['nav.settings']);
    expect(tables.de['nav.settings']).not.toBe('Settings');
    expect(await loadLanguage('xx')).toBe('en');
    expect(isLanguageLoaded('xx')).toBe(true); // nothing to load: English answers
  });

  it.each([
    // language, value, shown: a fraction in the language's decimal sign, whole numbers ungrouped
    ['en', 1.5, 'Wait 1.5'],
    ['de', 1.5, 'Warte 1,5'],
    ['fr', 0.25, 'Attends 0,25'],
    ['de', 7840, 'Warte 7840'],
    ['de', '2.5', 'Warte 2.5'], // a text is shown as written
  ])('%s fills the number %j as %j', (language, value, shown) => {
    const table = { en: { wait: 'Wait {n}' }, de: { wait: 'Warte {n}' }, fr: { wait: 'Attends {n}' } };
    expect(createTranslator(table, language)('wait', { n: value })).toBe(shown);
  });

  it('fills each placeholder once, so a value is never substituted again', () => {
    expect(t('tips.toast', { name: '{amount}', amount: '$5.00' })).toBe('{amount} tipped $5.00');
    expect(t('editor.insert', { token: '{user}', user: 'x' })).toBe('Insert {user}');
  });

  const fixture = {
    en: { hint: 'Mac text', 'hint.win': 'Win text', only: 'English only', empty: 'English' },
    de: { hint: 'Mac-Text', 'hint.win': 'Win-Text', empty: '' },
    fr: { hint: 'texte Mac' },
  };
  it.each([
    // language, windows, key, text
    ['de', true, 'hint', 'Win-Text'],
    ['de', false, 'hint', 'Mac-Text'],
    ['fr', true, 'hint', 'texte Mac'], // the own table's text comes before the English ".win" one
    ['fr', true, 'only', 'English only'],
    ['de', true, 'only', 'English only'],
    ['de', false, 'empty', ''], // an empty text is a text
  ])('%s (windows %s) looks up %s as %j', (language, windows, key, text) => {
    expect(createTranslator(fixture, language, windows)(key)).toBe(text);
  });

  it('takes the Ctrl wording here and the ⌘ wording on a Mac', () => {
    expect(createTranslator(tables, 'en', true)('library.selectHint')).toContain('Ctrl+A');
    expect(createTranslator(tables, 'en', false)('library.selectHint')).toContain('⌘A');
  });

  it('gives the English translator outside a provider and the language one inside', async () => {
    function Label() {
      return useTranslate()('nav.settings');
    }
    expect(renderToStaticMarkup(createElement(Label))).toBe('Settings');
    const other = LanguageList.find((l) => l.code !== 'en');
    if (other) {
      await loadLanguage(other.code);
      const inside = renderToStaticMarkup(
        createElement(TranslateContext.Provider, { value: makeTranslator(other.code) }, createElement(Label)),
      );
      expect(inside).toBe(tables[other.code]['nav.settings']);
    }
  });
});

describe('plurals', () => {
  const cards = {
    en: { n: '{n, plural, =0 {No cards} one {{n} card} other {{n} cards}} in “{name}”' },
    ru: { n: '{n, plural, one {{n} карточка} few {{n} карточки} many {{n} карточек} other {{n} карточки}} в «{name}»' },
    ja: { n: '「{name}」のカード {n} 枚' },
    pl: { n: '{n, plural, one {1 karta} few {{n} karty}' }, // unbalanced: shown as written
  };
  it.each([
    // language, n, text
    ['en', 1, '1 card in “A”'],
    ['en', 2, '2 cards in “A”'],
    ['en', 0, 'No cards in “A”'], // the exact form comes before the rules
    ['ru', 1, '1 карточка в «A»'],
    ['ru', 21, '21 карточка в «A»'],
    ['ru', 3, '3 карточки в «A»'],
    ['ru', 11, '11 карточек в «A»'],
    ['ru', 25, '25 карточек в «A»'],
    ['ru', 1.5, '1,5 карточки в «A»'],
    ['ru', '4', '4 карточки в «A»'], // a count given as text
    ['ja', 3, '「A」のカード 3 枚'],
    ['pl', 2, '{n, plural, one {1 karta} few {2 karty}'],
  ])('%s with n = %j reads %j', (language, n, text) => {
    expect(createTranslator(cards, language)('n', { n, name: 'A' })).toBe(text);
  });

  it('takes the other form without a count and names the count among the placeholders', () => {
    expect(createTranslator(cards, 'en')('n')).toBe('{n} cards in “{name}”');
    expect(placeholdersOf(cards.ru.n)).toEqual(['n', 'name']);
    expect(placeholdersOf('{n, plural, one {# x {a}} other {y}} {b}')).toEqual(['a', 'b', 'n']);
  });
});

// The checker's problems with the given tables, written to a folder of their own.
function checkTables(files, options = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'qb-i18n-'));
  try {
    for (const [name, table] of Object.entries(files)) writeFileSync(join(dir, name), JSON.stringify(table));
    return checkTranslations(dir, { shipped: false, ...options }).errors;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe('the table checker', () => {
  const check = (files) => checkTables(files).join('\n');
  const en = { a: '{n, plural, one {{n} card} other {{n} cards}}', b: 'Error: {msg}', c: 'Type !boom' };
  it('passes tables that give every form their language needs', () => {
    expect(
      check({
        'en.json': en,
        'fr.json': {
          a: '{n, plural, one {{n} carte} many {{n} de cartes} other {{n} cartes}}',
          b: 'Erreur\u00a0: {msg}',
          c: 'Tapez !boom',
        },
        'ja.json': { a: 'カード {n} 枚', b: 'エラー：{msg}', c: '!boom と入力' },
      }),
    ).toBe('');
  });
  it('names the missing plural forms, a stray form and a plain space before French punctuation', () => {
    const out = check({
      'en.json': en,
      'ru.json': { a: '{n, plural, one {{n} карточка} other {{n} карточки}}', b: 'Ошибка: {msg}', c: 'Введите !boom' },
      'de.json': { a: '{n} Karten', b: 'Fehler: {msg}', c: '!boom' },
      'fr.json': {
        a: '{n, plural, one {{n} carte} few {{n} cartes} many {{n} de cartes} other {{n} cartes}}',
        b: 'Erreur : {msg}',
        c: 'Tapez !boom',
      },
    });
    expect(out).toContain('ru.json: a: lacks the plural form "few" of {n}');
    expect(out).toContain('ru.json: a: lacks the plural form "many" of {n}');
    expect(out).toContain('de.json: a: {n} needs a plural block');
    expect(out).toContain('fr.json: a: "few" is not a plural form of fr');
    expect(out).toContain('fr.json: b: a plain space before high punctuation');
    expect(out).not.toContain('fr.json: c');
  });
});

describe('the table checker on regressions', () => {
  const check = checkTables;
  const en = {
    'onb.app.other': 'Other',
    'play.offline': 'Not on stream: the overlay isn’t connected in {app}',
    'play.offline.anyApp': 'Not on stream: the overlay isn’t connected in your streaming app',
    'stream.tips': '{n, plural, one {{n} tip} other {{n} tips}}',
    'viewers.col.donation': 'Donation',
    'stage.ghostAria': 'Meme position {x}%, {y}%.',
    'editor.length': '{secs} s long',
    'feedback.err.signedOut': 'Your text stays here.',
    'online.packs.u.starter.desc': 'Add more packs when you want.',
  };
  // Each language's good table, then one broken text per case.
  const good = {
    fr: {
      'onb.app.other': 'Autre',
      'play.offline': 'Pas sur le stream\u00a0: l’overlay n’est pas connecté dans {app}',
      'play.offline.anyApp': 'Pas sur le stream\u00a0: l’overlay n’est pas connecté dans votre logiciel de streaming',
      'stream.tips': '{n, plural, one {{n} pourboire} many {{n} de pourboires} other {{n} pourboires}}',
      'viewers.col.donation': 'Don',
      'stage.ghostAria': 'Position du mème {x}\u202f%, {y}\u202f%.',
      'editor.length': 'Durée\u00a0: {secs}\u00a0s',
      'feedback.err.signedOut': 'Votre texte reste ici.',
      'online.packs.u.starter.desc': 'Ajoutez d’autres packs quand vous voulez.',
    },
    ko: {
      'onb.app.other': '기타',
      'play.offline': '방송에 나가지 않음: {app}에서 오버레이가 연결되지 않았습니다',
      'play.offline.anyApp': '방송에 나가지 않음: 방송 앱에서 오버레이가 연결되지 않았습니다',
      'stream.tips': '팁 {n}건',
      'viewers.col.donation': '후원',
      'stage.ghostAria': '밈 위치 {x}%, {y}%.',
      'editor.length': '{secs}초',
      'feedback.err.signedOut': '작성한 글은 여기에 남아 있습니다.',
      'online.packs.u.starter.desc': '원할 때 팩을 더 추가하세요.',
    },
  };
  it('passes the good tables', () => {
    expect(check({ 'en.json': en, 'fr.json': good.fr, 'ko.json': good.ko })).toEqual([]);
  });
  it.each([
    ['en', 'play.offline.anyApp', undefined, 'en.json: play.offline names {app} but has no play.offline.anyApp'],
    [
      'fr',
      'play.offline.anyApp',
      'Pas sur le stream\u00a0: l’overlay n’est pas connecté dans Autre',
      'fr.json: play.offline.anyApp: names "Autre" as the app',
    ],
    ['ko', 'stream.tips', '후원 {n}건', 'ko.json: stream.tips: says tip without "팁"'],
    ['ko', 'stream.tips', '팁 후원 {n}건', 'ko.json: stream.tips: a donation word where English says no donation'],
    [
      'fr',
      'feedback.err.signedOut',
      'Ton texte reste ici.',
      'fr.json: feedback.err.signedOut: tu in a vous table ("Ton")',
    ],
    [
      'fr',
      'stage.ghostAria',
      'Position du mème {x} %, {y} %.',
      'fr.json: stage.ghostAria: a plain space before a percent sign or a unit',
    ],
    [
      'fr',
      'stage.ghostAria',
      'Position du mème {x}%, {y}%.',
      'fr.json: stage.ghostAria: no space before a percent sign',
    ],
    [
      'fr',
      'editor.length',
      'Durée\u00a0: {secs} s',
      'fr.json: editor.length: a plain space before a percent sign or a unit',
    ],
    [
      'ko',
      'feedback.err.signedOut',
      '작성한 글은 여기에 남아 있어요.',
      'ko.json: feedback.err.signedOut: 해요체 in a 합니다체 table',
    ],
  ])('%s %s = %j fails', (lang, key, text, error) => {
    const tables = { en: { ...en }, fr: { ...good.fr }, ko: { ...good.ko } };
    if (text === undefined) delete tables[lang][key];
    else tables[lang][key] = text;
    const errors = check(Object.fromEntries(Object.entries(tables).map(([l, t]) => [`${l}.json`, t])));
    expect(
      errors.some((e) => e.startsWith(error)),
      errors.join('\n'),
    ).toBe(true);
  });
  it.each([
    ['ru', 'Твой текст останется здесь.', 'ты in a вы table'],
    ['uk', 'Твій текст залишиться тут.', 'ти in a ви table'],
    ['pt', 'O teu texto fica aqui.', 'European Portuguese in a Brazilian table'],
    ['es', 'Añadid más packs cuando queráis.', 'Spain-only Spanish in a Latin American table'],
    ['cs', 'Otevřete kartu a vyberte to znovu.', 'vy in a ty table'],
    ['tr', 'Kartı açıp yeniden seçin.', 'siz in a sen table'],
    ['cs', 'Vaše plocha má tuto zkratku na {key}.', 'vy in a ty table'],
    ['tr', 'Masaüstünüz bu kısayolu {key} tuşuna atadı.', 'siz in a sen table'],
    ['id', 'Desktop Anda memasang pintasan ini di {key}.', 'Anda in a kamu table'],
  ])('%s: %j switches register', (lang, text, error) => {
    const errors = check({
      'en.json': { 'feedback.err.signedOut': 'Your text stays here.' },
      [`${lang}.json`]: { 'feedback.err.signedOut': text },
    });
    expect(errors.join('\n')).toContain(`${lang}.json: feedback.err.signedOut: ${error}`);
  });
  // The word a table settled on: the old one fails wherever it comes back, naming the new one.
  const termErrors = (lang, text, key = 'k') =>
    check({ 'en.json': { [key]: 'x' }, [`${lang}.json`]: { [key]: text } }).filter((e) =>
      e.includes('where the table says'),
    );
  it.each([
    // language, text, the word found, the table's word (a key "k" unless one is given)
    ['uk', 'Оплачено, але не зіграно', 'зіграно', 'відтворити'],
    ['ru', 'Сыграть {name}', 'Сыграть', 'воспроизвести'],
    ['ru', 'Готово. «{name}» воспроизведена', '«{name}» воспроизведена', 'Карточка «{name}»'],
    ['fi', 'Soita uudelleen', 'Soita', 'toistaa'],
    ['pl', 'Rodzaj wizualizacji', 'wizualizacji', 'obraz'],
    ['pl', 'Zagrało', 'Zagrało', 'odtworzyć'],
    ['ko', '승인을 기다리는 팁 {n}개', '팁 {n}개', '건'],
    ['da', '{n} drikkepenge i dag', '{n} drikkepenge', 'betaling(er) med drikkepenge'],
    ['ja', '通常のブラウザータブ', 'ブラウザー', 'ブラウザ'],
    ['tr', 'Bugün {n} bahşiş çalındı', 'bahşiş çalındı', 'oynatmak'],
    ['tr', '{name}: kitaplık kaydedilemedi', 'kitaplık', 'kütüphane'],
    ['cs', '„{name}“ se přehrála bez souboru', '„{name}“ se přehrála', 'Karta „{name}“'],
    ['it', '“{name}” non è stata riprodotta', '“{name}” non è stata', 'La card “{name}”'],
    ['de', '{name}: die Datei konnte nicht gelesen werden', ': die Datei konnte', 'a capital letter'],
    ['de', 'Mediendatei fehlt: hänge sie erneut an', ': hänge', 'a capital letter'],
    ['de', 'Datei fehlt: ersetze sie, damit sie wieder abgespielt wird', ': ersetze', 'a capital letter'],
    ['de', 'Speicher voll: gib etwas Platz frei', ': gib', 'a capital letter'],
    ['cs', '„{name}“ přidáno do tvé knihovny', '„{name}“ přidáno', 'Přidáno do tvé knihovny: „{name}“'],
    ['tr', 'Yeniden çal', 'çal', 'oynatmak', 'tips.replay'],
    ['tr', 'Metni olmadan çalamaz: onayla ya da iade et', 'çalamaz', 'oynatmak', 'live.refundOnly'],
    ['fi', 'Tiedosto puuttuu: vaihda se, niin se toistuu taas', 'toistuu', 'toistaa'],
    ['pl', 'W twojej aplikacji do streamowania nie ma źródła', 'aplikacji do streamowania', 'program do streamowania'],
    ['pt', 'quando seu app de transmissão é o OBS Studio', 'app de transmissão', 'app de streaming'],
    ['vi', 'khi ứng dụng phát trực tiếp của bạn là OBS Studio', 'ứng dụng phát trực tiếp', 'ứng dụng stream'],
    ['uk', 'ваша програма для стриму — OBS Studio', 'стриму', 'стрім'],
    ['nl', 'als je streamingapp OBS Studio is', 'streamingapp', 'streaming-app'],
    ['cs', 'Kopie vedle memu, který jsi mezitím změnil: {n}.', 'jsi mezitím změnil', '-l(a)'],
    ['nb', 'Venter på at et overlay kobler til', 'et overlay', 'en overlay'],
    ['ru', 'Не удалось получить прошлые эфиры.', 'эфиры', 'стрим', 'stream.historyFailed'],
    ['uk', 'Не вдалося отримати минулі ефіри.', 'ефіри', 'стрім', 'stream.historyFailed'],
    ['th', 'อ่านไลฟ์ที่ผ่านมาไม่ได้', 'ไลฟ์', 'สตรีม', 'stream.historyFailed'],
    ['vi', 'Không đọc được các buổi live trước đây.', 'buổi live', 'buổi stream', 'stream.figuresFailed'],
    ['fi', 'Aiempia lähetyksiäsi ei voitu lukea.', 'lähetyksiäsi', 'striimi', 'stream.historyFailed'],
    ['nb', 'De tidligere streamene dine kunne ikke leses.', 'streamene', 'strøm', 'stream.historyFailed'],
    ['pt', 'O seu ambiente de trabalho tem este atalho', 'ambiente de trabalho', 'ambiente de desktop'],
    ['ja', '最後の正常なコピーも壊れていました', '壊れ', '破損'],
  ])('%s: %j fails on %j and names %j', (lang, text, found, preferred, key = 'k') => {
    const errors = termErrors(lang, text, key);
    expect(errors).toHaveLength(1);
    expect(errors[0]).toContain(`${lang}.json: ${key}: "${found}", where the table says `);
    expect(errors[0]).toContain(preferred);
  });
  it.each([
    ['fi', 'Tarkista osoite ja salasana.'],
    ['pl', 'Widzowie z zagranicy'],
    ['uk', 'Розіграш для глядачів'],
    ['tr', 'Bahşiş sunucusu çalışmıyor.'],
    ['ru', '{n} мем из «{name}» добавлен в библиотеку'],
    // (going live is "эфир" outside the stream panels)
    ['ru', 'Выйти в эфир'],
    ['cs', 'Kopie vedle memu, který jsi mezitím změnil(a): {n}.'],
    ['ko', '카드 {n}개를 팁으로 판매합니다'],
    ['it', '“{name}” aggiunto'],
    ['de', 'Optional: dein eigener Schlüssel'],
    ['de', 'Touch Portal: eine HTTP-Aktion verwenden.'],
    ['de', '{name}: Die Datei konnte nicht gelesen werden'],
    ['de', 'Datei fehlt: Ersetze sie, damit sie wieder abgespielt wird'],
    ['de', 'Kann ohne seinen Text nicht abgespielt werden: freigeben oder erstatten'],
    ['de', 'Update: startet gleich'],
    ['cs', 'Přidáno do tvé knihovny: „{name}“'],
    ['cs', '„{name}“ se nepodařilo importovat'],
    ['tr', 'Bahşiş sunucusu çalışmıyor.', 'tips.live.error'],
    ['tr', 'Çaldı', 'settings.audio.testOk'],
    ['fi', 'Maksettu, mutta ei toistettu'],
    ['uk', 'Мем не потрапив на стрім'],
    ['pt', 'Não foi para a transmissão'],
  ])('%s: the look-alike %j passes', (lang, text, key = 'k') => {
    expect(termErrors(lang, text, key)).toEqual([]);
  });

  // delete.menuText's "one" form is never shown for one card (delete.menuTextOne is), but in ru and
  // uk it is also the form of 21, 31, …
  it.each([
    // language, its "one" form, its other forms, its delete.menuTextOne, the problem
    [
      'ru',
      '{n} из выбранных мемов в меню. Он будет убран оттуда.',
      '{n} из выбранных мемов в меню. Они будут убраны оттуда.',
      'Этот мем в меню. Он будет убран оттуда.',
      'ru.json: delete.menuText: its "one" form also shows for 21, 31, …, but says of one, as delete.menuTextOne: "Он будет убран оттуда."',
    ],
    [
      'uk',
      '{n} з вибраних мемів у меню. Його буде прибрано звідти.',
      '{n} з вибраних мемів у меню. Їх буде прибрано звідти.',
      'Цей мем у меню. Його буде прибрано звідти.',
      'uk.json: delete.menuText: its "one" form also shows for 21, 31, …, but says of one, as delete.menuTextOne: "Його буде прибрано звідти."',
    ],
    [
      'ru',
      '{n} мемов в меню. Они будут убраны.',
      '{n} мемов в меню. Они будут убраны.',
      'Этот мем в меню. Он будет убран.',
      null,
    ],
    // a sentence that every form shares says nothing of how many
    [
      'ru',
      '{n} мемов в меню. Это не отменить.',
      '{n} мемов в меню. Это не отменить.',
      'Этот мем в меню. Это не отменить.',
      null,
    ],
    // in pl the "one" form is the form of 1 alone
    [
      'pl',
      '{n} mem w menu. Zostanie usunięty.',
      '{n} memy w menu. Zostaną usunięte.',
      'Ten mem w menu. Zostanie usunięty.',
      null,
    ],
  ])('%s: delete.menuText with the "one" form %j', (lang, one, others, single, problem) => {
    const errors = check({
      'en.json': {
        'delete.menuText': '{n, plural, one {{n} meme. It goes.} other {{n} memes. They go.}}',
        'delete.menuTextOne': 'This meme. It goes.',
      },
      [`${lang}.json`]: {
        'delete.menuText': `{n, plural, one {${one}} few {${others}} many {${others}} other {${others}}}`,
        'delete.menuTextOne': single,
      },
    });
    expect(errors).toEqual(problem ? [problem] : []);
  });

  // A table that writes ’ writes it everywhere; English keeps the straight ones its screens quote.
  // The step names fill {step} in the table's own script, with no space beside it.
  it.each([
    ['tr', { a: 'Discord’da', b: "Discord'da" }, ['tr.json: b: an ASCII apostrophe (use ’)']],
    ['tr', { a: 'Discord-da', b: "Discord'da" }, []],
    ['en', { a: 'isn’t', b: "Couldn't" }, []],
    ['ja', { a: '{step} を適用できませんでした', b: 'x' }, ['ja.json: a: a space beside {step}']],
    ['zh', { a: '无法应用 {step}', b: 'x' }, ['zh.json: a: a space beside {step}']],
    ['zh', { a: '无法应用{step}：{msg}', b: 'x' }, []],
  ])('%s %j: the typography of apostrophes and steps', (lang, table, problems) => {
    const en = { a: 'a {step}{msg}', b: 'b' };
    const files = lang === 'en' ? { 'en.json': table } : { 'en.json': en, [`${lang}.json`]: table };
    const errors = check(files).filter((e) => /apostrophe|beside \{step\}/.test(e));
    expect(errors).toEqual(problems.map((p) => expect.stringContaining(p)));
  });

  // pt counts 0 as one by its rules, but says "0 gorjetas"; fr says "0 carte" as its rules do.
  it.each([
    ['pt', '{n, plural, one {{n} gorjeta} many {{n} de gorjetas} other {{n} gorjetas}}', true],
    ['pt', '{n, plural, =0 {0 gorjetas} one {{n} gorjeta} many {{n} de gorjetas} other {{n} gorjetas}}', false],
    ['fr', '{n, plural, one {{n} pourboire} many {{n} de pourboires} other {{n} pourboires}}', false],
    ['es', '{n, plural, one {{n} propina} many {{n} de propinas} other {{n} propinas}}', false],
  ])('%s %j: zero in an exact branch where the rules read it as one', (lang, text, fails) => {
    const errors = check({
      'en.json': { 'stream.tips': '{n, plural, one {{n} tip} other {{n} tips}}' },
      [`${lang}.json`]: { 'stream.tips': text },
    });
    expect(errors.filter((e) => e.includes('"=0"'))).toEqual(
      fails ? [expect.stringContaining(`${lang}.json: stream.tips: {n} = 0 takes the "one" form`)] : [],
    );
  });

  it('names a tip turned into a donation in a zh table twice', () => {
    const errors = check({ 'en.json': { t: 'Recent tips' }, 'zh.json': { t: '最近的捐赠' } });
    expect(errors).toEqual([
      'zh.json: t: says tip without "打赏": "最近的捐赠"',
      'zh.json: t: a donation word where English says no donation: "最近的捐赠"',
    ]);
  });
});

describe('the table checker on confirms', () => {
  // Two offers side by side, each asking before it ends for good; the generic Yes of a third.
  const en = {
    keep: 'Don’t bring them back',
    keepYes: 'Leave them out',
    orphans: 'Don’t add them',
    orphansYes: 'Leave them out',
    del: 'Delete',
    yes: 'Yes',
  };
  const ru = {
    keep: 'Не возвращать',
    keepYes: 'Не возвращать',
    orphans: 'Не добавлять',
    orphansYes: 'Не добавлять',
    del: 'Удалить',
    yes: 'Да',
  };
  const confirms = (orphansYes) => ({
    kept: { action: 'keep', ask: 'keepAsk', yes: 'keepYes' },
    orphans: { action: 'orphans', ask: 'orphansAsk', yes: orphansYes },
    card: { action: 'del', ask: 'delAsk', yes: 'yes' },
    other: { action: 'other', ask: 'otherAsk', yes: 'yes' },
  });
  it.each([
    // the orphans' answer, the problems
    ['orphansYes', []],
    [
      'keepYes',
      [
        'en.json: keepYes answers both kept and orphans: each answer takes its own action',
        'ru.json: keepYes, the answer of orphans, reads "Не возвращать" as keep of kept does',
      ],
    ],
    [
      'keep',
      [
        'en.json: keep, the answer of orphans, reads "Don’t bring them back" as keep of kept does',
        'ru.json: keep, the answer of orphans, reads "Не возвращать" as keep of kept does',
      ],
    ],
    ['orphans', []], // its own button's word answers it
  ])('the orphans answered by %s', (orphansYes, problems) => {
    const errors = checkTables({ 'en.json': en, 'ru.json': ru }, { confirms: confirms(orphansYes), generic: ['yes'] });
    expect(errors).toEqual(problems);
  });
});

describe('tables', () => {
  beforeAll(() => Promise.all(LanguageList.map((l) => loadLanguage(l.code))));
  // Texts every language must really translate (a copy of the English one would pass the checker).
  const spot = [
    'nav.settings',
    'nav.add',
    'onb.title',
    'common.save',
    'common.cancel',
    'settings.title',
    'library.emptyTitle',
  ];
  it.each(LanguageList.filter((l) => l.code !== 'en').map((l) => l.code))('%s translates the spot list', (code) => {
    for (const key of spot) expect(tables[code][key], key).not.toBe(tables.en[key]);
  });

  it('offers the languages that have a table, English first', () => {
    expect(LanguageList[0]).toEqual({ code: 'en', label: 'English', flag: 'gb' });
    for (const l of LanguageList) {
      expect(tables[l.code]).toBeTruthy();
      expect(FlagPictures[l.flag], l.flag).toBeTruthy();
    }
  });
});

describe('formatHotkey', () => {
  it.each([
    ['CmdOrCtrl+Shift+KeyA', true, 'Ctrl+Shift+A'],
    ['CmdOrCtrl+Digit1', true, 'Ctrl+1'],
    ['Super+Alt+Space', true, 'Win+Alt+Space'],
    ['Command+Option+KeyP', true, 'Command+Option+P'],
    ['F13', true, 'F13'],
    ['Control+Period', true, 'Ctrl+.'],
    ['CmdOrCtrl+Shift+KeyA', false, '⌘⇧A'],
    ['Ctrl+Alt+Escape', false, '⌃⌥Esc'],
    ['', true, ''],
  ])('%s (windows %s) shows as %s', (accelerator, windows, shown) => {
    expect(formatHotkey(accelerator, windows)).toBe(shown);
  });
});

describe('siteUrl', () => {
  it.each([
    ['/download/windows', 'de', 'https://x.test/de/download/windows'],
    ['/download/windows', 'en', 'https://x.test/download/windows'],
    ['#pricing', 'pt-BR', 'https://x.test/pt/#pricing'],
    ['#pricing', 'xx', 'https://x.test/#pricing'],
  ])('%s in %s', (path, language, url) => {
    expect(siteUrl(path, language, 'https://x.test')).toBe(url);
  });
});
