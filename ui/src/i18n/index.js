// Translations and language: the translator `t`, `useTranslate`, the language list,
// shortcut display and links into the service's site.
import { createContext, useContext } from 'react';
import languages from './languages.json';
import { createTranslator } from './translate.js';

export { fillPlaceholders, placeholdersOf } from './translate.js';
export { formatHotkey, isLinux, isMac, isWindows, primaryModifier } from './platform.js';
export { siteUrl, SiteLanguages, SITE_BASE, SlugPattern, tipPageUrl } from './site.js';

const found = import.meta.glob('./tables/*.json', { eager: true, import: 'default' });

// code -> table, every table compiled into the bundle.
export const tables = Object.fromEntries(
  Object.entries(found).map(([path, table]) => [path.replace(/^.*\/(.+)\.json$/, '$1'), table]),
);

// The languages of the picker, in its order: {code, label, flag}, flag naming a picture of
// the shell's FlagPictures; only languages that have a table.
export const LanguageList = languages.filter((l) => Object.prototype.hasOwnProperty.call(tables, l.code));

// A language's name as the sentences of another language use it ("français" inside a French
// sentence, not the picker's "Français"); the picker's label where the web view cannot name it.
export function languageName(code, inLanguage) {
  try {
    const name = new Intl.DisplayNames([inLanguage], { type: 'language' }).of(code);
    if (name && name !== code) return name;
  } catch {
    // an unknown code or no Intl.DisplayNames
  }
  return LanguageList.find((l) => l.code === code)?.label ?? code;
}

const cache = new Map();

// The translator of one language; a code without a table gets the English one.
export function makeTranslator(language) {
  const code = Object.prototype.hasOwnProperty.call(tables, language) ? language : 'en';
  if (!cache.has(code)) cache.set(code, createTranslator(tables, code));
  return cache.get(code);
}

// The English translator, for code that runs outside any window's provider.
export const t = makeTranslator('en');

// Each window's provider puts the translator of its current language here.
export const TranslateContext = createContext(t);

// The nearest provider's translator; outside any provider the English one.
export function useTranslate() {
  return useContext(TranslateContext);
}
