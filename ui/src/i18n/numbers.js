// @ts-check
// The plain numbers a window shows, written as the interface language writes them: "1,2" in
// German, "١٫٢" never (the Latin digits of every table), "50 %" in French. Amounts of money have
// their own writer (shared/money.js), as do the stream's durations (stream/stream-rules.js).

/**
 * @typedef {object} NumberStyle
 * @property {number} [decimals] exactly this many fraction digits
 * @property {number} [maxDecimals] at most this many (default 2, unless `decimals`)
 * @property {boolean} [grouping] thousands grouping (default true)
 * @property {boolean} [signed] a "+" before a number above zero
 * @property {boolean} [percent] a fraction 0..1 shown in per cent
 */

/** @param {number} value @param {string | null | undefined} locale @param {NumberStyle} [style] */
export function formatNumber(value, locale, style = {}) {
  const { decimals, maxDecimals = decimals ?? 2, grouping = true, signed = false, percent = false } = style;
  /** @type {Intl.NumberFormatOptions} */
  const options = {
    minimumFractionDigits: decimals ?? 0,
    maximumFractionDigits: maxDecimals,
    useGrouping: grouping,
    numberingSystem: 'latn',
    signDisplay: signed ? 'exceptZero' : 'auto',
    style: percent ? 'percent' : 'decimal',
  };
  try {
    return new Intl.NumberFormat(locale || undefined, options).format(value);
  } catch {
    return new Intl.NumberFormat('en', options).format(value);
  }
}

// The text a number field shows for its value: no grouping, every decimal it has; empty for none.
/** @param {number | null | undefined} value @param {string | null | undefined} locale */
export const numberText = (value, locale) =>
  value === null || value === undefined || !Number.isFinite(value)
    ? ''
    : formatNumber(value, locale, { maxDecimals: 20, grouping: false });
