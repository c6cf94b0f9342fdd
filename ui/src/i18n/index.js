// Stand-in translator until the language tables land: every text is its key.
// Module contract the rest of the front end relies on:
//   t(key, vars)              the English translator
//   makeTranslator(language)  a translator for one language code
//   TranslateContext          React context holding the current translator (set by AppProvider)
//   useTranslate()            the current translator
//   formatHotkey(accelerator), isWindows, primaryModifier, LanguageList
import { createContext, useContext } from 'react';

export const LanguageList = [{ code: 'en', label: 'English', flag: 'gb' }];

export function makeTranslator() {
  return (key) => key;
}

export const t = makeTranslator('en');
export const TranslateContext = createContext(t);
export function useTranslate() {
  return useContext(TranslateContext);
}

export const isWindows = false;
export const primaryModifier = 'Ctrl';
export function formatHotkey(accelerator) {
  return accelerator ? String(accelerator) : '';
}
