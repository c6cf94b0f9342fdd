// Voices of the system's speech engine as the pickers list them.
const primary = (code) => String(code).split(/[-_]/)[0].toLowerCase();

export function groupVoices(voices, uiLanguage) {
  const groups = new Map();
  for (const v of voices || []) {
    const lang = v.language || '?';
    if (!groups.has(lang)) groups.set(lang, []);
    groups.get(lang).push(v);
  }
  const cmp = (a, b) => a.localeCompare(b, uiLanguage);
  const list = [...groups].map(([lang, vs]) => [lang, [...vs].sort((a, b) => cmp(a.name, b.name))]);
  const mine = primary(uiLanguage);
  const first = list.filter(([l]) => primary(l) === mine).sort((a, b) => cmp(a[0], b[0]));
  const rest = list.filter(([l]) => primary(l) !== mine).sort((a, b) => cmp(a[0], b[0]));
  return [...first, ...rest];
}

export function languageLabel(code, uiLanguage) {
  try {
    const name = new Intl.DisplayNames([uiLanguage], { type: 'language' }).of(code);
    if (!name || name === code) return code;
    return `${name} (${code})`;
  } catch {
    return code;
  }
}
