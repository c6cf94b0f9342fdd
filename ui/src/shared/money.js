// Money of the tip service: integers in the currency's minor units with an ISO 4217 code.

const ZERO_DECIMALS = new Set([
  'bif',
  'clp',
  'djf',
  'gnf',
  'jpy',
  'kmf',
  'krw',
  'mga',
  'pyg',
  'rwf',
  'vnd',
  'vuv',
  'xaf',
  'xof',
  'xpf',
]);
const THREE_DECIMALS = new Set(['bhd', 'jod', 'kwd', 'omr', 'tnd']);

/** @type {Record<string, number>} */
const MINIMUM_TIP = {
  sek: 2000,
  nok: 2000,
  dkk: 2000,
  eur: 200,
  gbp: 200,
  chf: 200,
  usd: 300,
  pln: 1000,
  aed: 200,
  aud: 200,
  bgn: 200,
  brl: 200,
  cad: 200,
  czk: 1500,
  hkd: 400,
  huf: 17500,
  inr: 200,
  isk: 20000,
  jpy: 200,
  krw: 1000,
  mxn: 1000,
  myr: 200,
  nzd: 200,
  ron: 200,
  sgd: 200,
  thb: 1000,
  twd: 5000,
  ugx: 100000,
  vnd: 20000,
  bhd: 1000,
  jod: 1000,
  kwd: 1000,
  omr: 1000,
  tnd: 1000,
};

/** @typedef {{ meme: number, text: number, shout: number, tts: number }} Prices */
/** @type {Record<string, Prices>} */
const FIXED_PRICES = {
  SEK: { meme: 2000, text: 3000, shout: 5000, tts: 2000 },
  NOK: { meme: 2000, text: 3000, shout: 5000, tts: 2000 },
  DKK: { meme: 2000, text: 3000, shout: 5000, tts: 2000 },
  USD: { meme: 300, text: 400, shout: 600, tts: 200 },
  PLN: { meme: 1000, text: 1500, shout: 2500, tts: 1000 },
};

const lower = (/** @type {string | null | undefined} */ code) =>
  String(code ?? '')
    .trim()
    .toLowerCase();

/** @param {string | null | undefined} code */
export function currencyDecimals(code) {
  const c = lower(code);
  if (ZERO_DECIMALS.has(c)) return 0;
  if (THREE_DECIMALS.has(c)) return 3;
  return 2;
}

/** @type {(minor: number, code: string | null | undefined) => number} */
export const toMajorUnits = (minor, code) => minor / 10 ** currencyDecimals(code);
/** @type {(major: number, code: string | null | undefined) => number} */
export const toMinorUnits = (major, code) => Math.round(major * 10 ** currencyDecimals(code));
/** @type {(code: string | null | undefined) => number} */
export const minimumTip = (code) => MINIMUM_TIP[lower(code)] ?? 200;
/** @type {(code: string | null | undefined) => number} */
export const halfMinimumTip = (code) => Math.ceil(minimumTip(code) / 2);

/** @param {string | null | undefined} code @returns {Prices} */
export function defaultPrices(code) {
  const upper = String(code ?? '')
    .trim()
    .toUpperCase();
  if (FIXED_PRICES[upper]) return { ...FIXED_PRICES[upper] };
  const m = minimumTip(code);
  const step = upper === 'ISK' || upper === 'UGX' ? 100 : currencyDecimals(code) === 3 ? 10 : 1;
  const up = (/** @type {number} */ v) => Math.ceil(v / step) * step;
  return { meme: m, text: up(m * 1.5), shout: up(m * 2.5), tts: m };
}

/** @param {number} minor @param {string | null | undefined} code @param {string | undefined} [locale] */
export function formatMoney(minor, code, locale) {
  const major = toMajorUnits(minor, code);
  try {
    return new Intl.NumberFormat(locale || undefined, {
      style: 'currency',
      currency: String(code),
      maximumFractionDigits: currencyDecimals(code),
    }).format(major);
  } catch {
    return `${major} ${code ?? ''}`;
  }
}

// Every space a language may group digits with; any of them groups digits in every language.
const SPACES = /[\s\u00a0\u2009\u202f]/g;

/** @param {string | undefined} locale @returns {{ group: string, decimal: string }} */
export function numberSigns(locale) {
  let parts;
  try {
    parts = new Intl.NumberFormat(locale || undefined, { useGrouping: true }).formatToParts(1234567.5);
  } catch {
    parts = new Intl.NumberFormat('en', { useGrouping: true }).formatToParts(1234567.5);
  }
  const sign = (/** @type {string} */ type, /** @type {string} */ fallback) =>
    parts.find((p) => p.type === type)?.value ?? fallback;
  return { group: sign('group', ','), decimal: sign('decimal', '.') };
}

// Whole digits written with a grouping sign (G): one to three digits, then groups of exactly three.
const GROUPED = /^\d{1,3}(?:G\d{3})+$/;

/**
 * An amount in major units as typed in the interface language: its decimal sign or ".", digits
 * grouped by its grouping sign or by spaces. Null for an empty text, NaN for text that is no
 * amount. A "." that the language groups with (German) groups only where every group has exactly
 * three digits; a lone one before other digits is the decimal point every language reads.
 * @param {string} text @param {string | undefined} locale @returns {number | null}
 */
export function readAmount(text, locale) {
  const { group, decimal } = numberSigns(locale);
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  const s = trimmed.replace(SPACES, 'G').split(group).join('G');
  const decimals = [decimal, '.'].filter((d) => d !== group);
  let whole = s;
  let fraction = '';
  // The last decimal sign ends the whole part; before it only grouping may stand.
  const at = Math.max(...decimals.map((d) => s.lastIndexOf(d)));
  if (at >= 0) {
    whole = s.slice(0, at);
    fraction = s.slice(at + 1);
  } else if (group === '.' && !GROUPED.test(s) && /^\d*G\d*$/.test(s)) {
    [whole, fraction] = s.split('G');
  }
  if (!/^\d*$/.test(fraction)) return NaN;
  if (whole === '' && fraction !== '') whole = '0';
  if (!/^\d+$/.test(whole) && !GROUPED.test(whole)) return NaN;
  return Number(`${whole.split('G').join('')}.${fraction || '0'}`);
}

/**
 * An amount in major units in the interface language's number format with the currency's
 * decimals, without the currency: 1,50 in French for 150 euro cents.
 * @param {number} minor @param {string | null | undefined} code @param {string | undefined} locale
 */
export function formatAmount(minor, code, locale) {
  const digits = currencyDecimals(code);
  const options = { minimumFractionDigits: digits, maximumFractionDigits: digits };
  try {
    return new Intl.NumberFormat(locale || undefined, options).format(toMajorUnits(minor, code));
  } catch {
    return new Intl.NumberFormat('en', options).format(toMajorUnits(minor, code));
  }
}
