// @ts-check
// The window's language: the translator of settings.language once its table has loaded. Until
// then the texts stay in the language shown last. `settled`: the language whose load has
// finished last, loaded or not.
import { useEffect, useLayoutEffect, useMemo, useState } from 'react';
import { isLanguageLoaded, loadLanguage, makeTranslator } from '../i18n/index.js';
import { clock } from '../shared/clock.js';

/** @param {string} language @returns {{ t: import('../i18n/translate.js').Translator, settled: string | null }} */
export function useWindowLanguage(language) {
  const [shown, setShown] = useState('en');
  const [settled, setSettled] = useState(/** @type {string | null} */ (null));
  useEffect(() => {
    let current = true;
    loadLanguage(language).then(
      (code) => {
        if (!current) return;
        if (isLanguageLoaded(code)) {
          // The page's lang changes before any text of the new language reaches it: the web view
          // upper-cases text by the lang it had when the text arrived (Turkish İ and I) and does
          // not redo it when lang changes later.
          document.documentElement.lang = language;
          setShown(language);
        }
        setSettled(language);
      },
      // the texts stay in the language shown; a later change of language tries again
      () => current && setSettled(language),
    );
    return () => {
      current = false;
    };
  }, [language]);
  const t = useMemo(() => makeTranslator(shown), [shown]);
  return { t, settled };
}

// The page stays out of sight from its start until the first load has settled and the language
// it names has been loaded, so a window in German never shows English for its first moment; a
// back end that does not answer at all still gets its window shown after REVEAL_LATEST_MS.
// The mark is put on by the window's entry script; a window without it has nothing to do here.
/** @param {boolean} loaded @param {string} language @param {string | null} settled */
export function useRevealWhenSpoken(loaded, language, settled) {
  useLayoutEffect(() => {
    if (loaded && settled === language) document.documentElement.classList.remove(STARTING);
  }, [loaded, language, settled]);
  useEffect(() => {
    const timer = clock.setTimeout(() => document.documentElement.classList.remove(STARTING), REVEAL_LATEST_MS);
    return () => clock.clearTimeout(timer);
  }, []);
}

export const STARTING = 'is-starting';
export const REVEAL_LATEST_MS = 3000;
