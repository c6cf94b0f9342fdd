// @ts-check
// The window's language: the translator of settings.language once its table has loaded. Until
// then the texts stay in the language shown last.
import { useEffect, useMemo, useState } from 'react';
import { isLanguageLoaded, loadLanguage, makeTranslator } from '../i18n/index.js';

/** @param {string} language @returns {import('../i18n/translate.js').Translator} */
export function useWindowLanguage(language) {
  const [shown, setShown] = useState('en');
  useEffect(() => {
    let current = true;
    loadLanguage(language).then(
      (code) => {
        if (!current || !isLanguageLoaded(code)) return;
        // The page's lang changes before any text of the new language reaches it: the web view
        // upper-cases text by the lang it had when the text arrived (Turkish İ and I) and does
        // not redo it when lang changes later.
        document.documentElement.lang = language;
        setShown(language);
      },
      () => {}, // the texts stay in the language shown; a later change of language tries again
    );
    return () => {
      current = false;
    };
  }, [language]);
  return useMemo(() => makeTranslator(shown), [shown]);
}
