// Links into the tip service's site, in the user's language where the site has it.

// Build-time setting; the same origin the back end's content policy allows.
export const SITE_BASE = (import.meta.env && import.meta.env.VITE_SITE_BASE) || 'https://trune.example';

export const SiteLanguages = [
  'sv',
  'de',
  'pl',
  'da',
  'nb',
  'fi',
  'fr',
  'es',
  'it',
  'cs',
  'id',
  'ja',
  'ko',
  'nl',
  'pt',
  'ru',
  'th',
  'tr',
  'uk',
  'vi',
  'zh',
];

/** @param {string | null | undefined} language */
export function primarySubtag(language) {
  return String(language || '')
    .toLowerCase()
    .split(/[-_]/)[0];
}

// siteUrl("/download/windows", "de") -> base + "/de/download/windows"; "#x" -> base + "/de/#x".
/** @param {string} path @param {string | null | undefined} language */
export function siteUrl(path, language, base = SITE_BASE) {
  const sub = primarySubtag(language);
  let url = base;
  if (SiteLanguages.includes(sub)) url += '/' + sub;
  if (String(path).startsWith('#')) url += '/';
  return url + path;
}

// The streamer's public tip page and the rule for its link name.
export const SlugPattern = /^[a-z0-9_]{3,25}$/;
export const tipPageUrl = (/** @type {string} */ slug, base = SITE_BASE) => `${base}/${slug}`;
