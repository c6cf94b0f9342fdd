// @ts-check
import { formatAmount, toMajorUnits, toMinorUnits } from '../shared/money.js';
import { NumberInput, readNumber } from './NumberInput.jsx';

/** @param {string} text @param {string | undefined} locale */
export const unreadableAmount = (text, locale) => Number.isNaN(readNumber(text, locale));

// An amount written the way the field reads it, for the message under unreadable text: both
// signs of the language, and the currency's decimals.
/** @param {string} currency @param {string | undefined} locale */
export const amountExample = (currency, locale) => formatAmount(toMinorUnits(1234.5, currency), currency, locale);

/**
 * A price field that keeps what is typed: the windows' number field in minor units. Clearing it
 * and typing a new price never puts a value of its own in between. It reads the interface
 * language's decimal and grouping signs (and "."), reports each change in minor units (NaN while
 * empty or unreadable, with `unreadable` telling which) and takes a new value from outside only
 * when its text does not already mean it, or when it is left. Text that is no amount stays as
 * typed and marked invalid, so the streamer sees what to mend.
 * @param {{
 *   value: number | undefined, currency: string, locale: string | undefined,
 *   onChange: (minor: number, unreadable: boolean) => void, label: string, className?: string,
 *   invalid?: boolean, describedBy?: string, onFocus?: () => void, onBlur?: () => void,
 *   id?: string, disabled?: boolean,
 * }} props
 */
export function MoneyInput({
  value,
  currency,
  locale,
  onChange,
  label,
  className = 'input',
  invalid,
  describedBy,
  onFocus,
  onBlur,
  id,
  disabled,
}) {
  const major = value === undefined || !Number.isFinite(value) ? NaN : toMajorUnits(value, currency);
  return (
    <NumberInput
      value={major}
      locale={locale}
      // A price typed with more decimals than the currency has shows rounded once left.
      normalize={(n) => (n === null ? NaN : toMajorUnits(toMinorUnits(n, currency), currency))}
      format={(v, lang) =>
        v === null || !Number.isFinite(v) ? '' : formatAmount(toMinorUnits(v, currency), currency, lang)
      }
      formatKey={currency}
      onChange={(n) => onChange(n !== null && Number.isFinite(n) ? toMinorUnits(n, currency) : NaN, Number.isNaN(n))}
      onLeave={onBlur}
      {...{ id, label, className, invalid, describedBy, onFocus, disabled }}
    />
  );
}
