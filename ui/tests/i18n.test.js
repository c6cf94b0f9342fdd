import { beforeAll, describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import {
  LanguageList, TranslateContext, formatHotkey, isLanguageLoaded, loadLanguage, makeTranslator, siteUrl, t, tables, useTranslate,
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
      const inside = renderToStaticMarkup(createElement(TranslateContext.Provider, { value: makeTranslator(other.code) }, createElement(Label)));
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
    ['ru', 1.5, '1.5 карточки в «A»'],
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

describe('the table checker', () => {
  const check = (files) => {
    const dir = mkdtempSync(join(tmpdir(), 'qb-i18n-'));
    try {
      for (const [name, table] of Object.entries(files)) writeFileSync(join(dir, name), JSON.stringify(table));
      return checkTranslations(dir, { shipped: false }).errors.join('\n');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  };
  const en = { a: '{n, plural, one {{n} card} other {{n} cards}}', b: 'Error: {msg}', c: 'Type !boom' };
  it('passes tables that give every form their language needs', () => {
    expect(check({
      'en.json': en,
      'fr.json': { a: '{n, plural, one {{n} carte} many {{n} de cartes} other {{n} cartes}}', b: 'Erreur\u00a0: {msg}', c: 'Tapez !boom' },
      'ja.json': { a: 'カード {n} 枚', b: 'エラー：{msg}', c: '!boom と入力' },
    })).toBe('');
  });
  it('names the missing plural forms, a stray form and a plain space before French punctuation', () => {
    const out = check({
      'en.json': en,
      'ru.json': { a: '{n, plural, one {{n} карточка} other {{n} карточки}}', b: 'Ошибка: {msg}', c: 'Введите !boom' },
      'de.json': { a: '{n} Karten', b: 'Fehler: {msg}', c: '!boom' },
      'fr.json': { a: '{n, plural, one {{n} carte} few {{n} cartes} many {{n} de cartes} other {{n} cartes}}', b: 'Erreur : {msg}', c: 'Tapez !boom' },
    });
    expect(out).toContain('ru.json: a: lacks the plural form "few" of {n}');
    expect(out).toContain('ru.json: a: lacks the plural form "many" of {n}');
    expect(out).toContain('de.json: a: {n} needs a plural block');
    expect(out).toContain('fr.json: a: "few" is not a plural form of fr');
    expect(out).toContain('fr.json: b: a plain space before high punctuation');
    expect(out).not.toContain('fr.json: c');
  });
});

describe('tables', () => {
  beforeAll(() => Promise.all(LanguageList.map((l) => loadLanguage(l.code))));
  // Texts every language must really translate (a copy of the English one would pass the checker).
  const spot = ['nav.settings', 'nav.add', 'onb.title', 'common.save', 'common.cancel', 'settings.title', 'library.emptyTitle'];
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
