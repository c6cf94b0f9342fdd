// Voices of the system's speech engine as the pickers list them.
/** @typedef {import('../app/records.js').VoiceEntry} Voice `language` a tag such as "en-us"; empty when the voice names none */

const primary = (/** @type {string} */ code) => String(code).split(/[-_]/)[0].toLowerCase();

/** @param {Voice[] | null | undefined} voices @param {string} uiLanguage @returns {Array<[string, Voice[]]>} */
export function groupVoices(voices, uiLanguage) {
  /** @type {Map<string, Voice[]>} */
  const groups = new Map();
  for (const v of voices || []) {
    const lang = v.language || '?';
    if (!groups.has(lang)) groups.set(lang, []);
    groups.get(lang)?.push(v);
  }
  const cmp = (/** @type {string} */ a, /** @type {string} */ b) => a.localeCompare(b, uiLanguage);
  /** @type {Array<[string, Voice[]]>} */
  const list = [...groups].map(([lang, vs]) => [lang, [...vs].sort((a, b) => cmp(a.name, b.name))]);
  const mine = primary(uiLanguage);
  const first = list.filter(([l]) => primary(l) === mine).sort((a, b) => cmp(a[0], b[0]));
  const rest = list.filter(([l]) => primary(l) !== mine).sort((a, b) => cmp(a[0], b[0]));
  return [...first, ...rest];
}

/** @param {string} code @param {string} uiLanguage */
export function languageLabel(code, uiLanguage) {
  try {
    const name = new Intl.DisplayNames([uiLanguage], { type: 'language' }).of(code);
    if (!name || name === code) return code;
    return `${name} (${code})`;
  } catch {
    return code;
  }
}
