// Translations and language: the translator `t`, `useTranslate`, the language list,
// shortcut display and links into the service's site.
import { createContext, useContext } from 'react';
import languages from './languages.json';
import en from './tables/en.json';
import { createTranslator } from './translate.js';

export { fillPlaceholders, placeholdersOf } from './translate.js';
export { formatHotkey, isLinux, isMac, isWindows, primaryModifier } from './platform.js';
export { siteUrl, SiteLanguages, SITE_BASE, SlugPattern, tipPageUrl } from './site.js';

// English is in the first load: it is the fallback of every other table and the language of
// every window until settings arrive. The other tables are loaded when a window first needs one.
const loaders = Object.fromEntries(
  Object.entries(
    /** @type {Record<string, () => Promise<import('./translate.js').Table>>} */ (
      import.meta.glob(['./tables/*.json', '!./tables/en.json'], { import: 'default' })
    ),
  ).map(([path, load]) => [path.replace(/^.*\/(.+)\.json$/, '$1'), load]),
);

// code -> table, for English and each table loaded so far.
/** @type {Record<string, import('./translate.js').Table>} */
export const tables = { en };

const hasTable = (/** @type {string} */ code) => code === 'en' || Object.prototype.hasOwnProperty.call(loaders, code);

// The languages of the picker, in its order: {code, label, flag}, flag naming a picture of
// the shell's FlagPictures; only languages that have a table.
export const LanguageList = languages.filter((l) => hasTable(l.code));

/** @type {Map<string, Promise<string>>} */
const pending = new Map();

// Resolves once `code`'s table is loaded (at once for English or a code without a table) to
// the code whose translator then answers for it.
/** @param {string} code @returns {Promise<string>} */
export function loadLanguage(code) {
  if (!hasTable(code)) return Promise.resolve('en');
  if (Object.prototype.hasOwnProperty.call(tables, code)) return Promise.resolve(code);
  if (!pending.has(code)) {
    const loading = loaders[code]().then(
      (/** @type {import('./translate.js').Table} */ table) => {
        tables[code] = table;
        return code;
      },
      (/** @type {unknown} */ failure) => {
        pending.delete(code); // a later ask tries again
        throw failure;
      },
    );
    pending.set(code, loading);
  }
  return /** @type {Promise<string>} */ (pending.get(code));
}

/** @param {string} code */
export function isLanguageLoaded(code) {
  return !hasTable(code) || Object.prototype.hasOwnProperty.call(tables, code);
}

// A language's name as the sentences of another language use it ("français" inside a French
// sentence, not the picker's "Français"); the picker's label where the web view cannot name it.
/** @param {string} code @param {string} inLanguage */
export function languageName(code, inLanguage) {
  try {
    const name = new Intl.DisplayNames([inLanguage], { type: 'language' }).of(code);
    if (name && name !== code) return name;
  } catch {
    // an unknown code or no Intl.DisplayNames
  }
  return LanguageList.find((l) => l.code === code)?.label ?? code;
}

/** @type {Map<string, import('./translate.js').Translator>} */
const cache = new Map();

// The translator of one language; a code without a table, or whose table is not loaded yet
// (see loadLanguage), gets the English one.
/** @param {string} language @returns {import('./translate.js').Translator} */
export function makeTranslator(language) {
  const code = Object.prototype.hasOwnProperty.call(tables, language) ? language : 'en';
  if (!cache.has(code)) cache.set(code, createTranslator(tables, code));
  return /** @type {import('./translate.js').Translator} */ (cache.get(code));
}

// The English translator, for code that runs outside any window's provider.
export const t = makeTranslator('en');

// Each window's provider puts the translator of its current language here.
export const TranslateContext = createContext(t);

// The nearest provider's translator; outside any provider the English one.
export function useTranslate() {
  return useContext(TranslateContext);
}
