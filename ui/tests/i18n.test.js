import { describe, expect, it } from 'vitest';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { LanguageList, TranslateContext, formatHotkey, makeTranslator, siteUrl, t, tables, useTranslate } from '../src/i18n/index.js';
import { createTranslator } from '../src/i18n/translate.js';
import { FlagPictures } from '../src/shell/flags.js';

describe('t', () => {
  it('fills placeholders and falls back to the key or to English', () => {
    expect(t('common.error', { msg: 'X' })).toBe('Something went wrong: X');
    expect(t('common.error')).toBe('Something went wrong: {msg}');
    expect(t('no.such.key')).toBe('no.such.key');
    expect(makeTranslator('xx')('common.save')).toBe('Save');
    expect(makeTranslator('xx').language).toBe('en');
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

  it('gives the English translator outside a provider and the language one inside', () => {
    function Label() {
      return useTranslate()('nav.settings');
    }
    expect(renderToStaticMarkup(createElement(Label))).toBe('Settings');
    const other = LanguageList.find((l) => l.code !== 'en');
    if (other) {
      const inside = renderToStaticMarkup(createElement(TranslateContext.Provider, { value: makeTranslator(other.code) }, createElement(Label)));
      expect(inside).toBe(tables[other.code]['nav.settings']);
    }
  });
});

describe('tables', () => {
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
