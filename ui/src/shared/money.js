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
