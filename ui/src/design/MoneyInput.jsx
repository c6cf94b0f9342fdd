// @ts-check
import { useState } from 'react';
import { formatAmount, readAmount, toMinorUnits } from '../shared/money.js';
import { useResetOn } from '../shared/hooks.js';

// The text a price in minor units shows in the interface language; no price (NaN) shows empty.
/** @param {number | undefined} minor @param {string} currency @param {string | undefined} locale */
const shown = (minor, currency, locale) =>
  minor === undefined || !Number.isFinite(minor) ? '' : formatAmount(minor, currency, locale);

// What a typed text means in minor units: NaN for an empty field or for text that is no amount.
/** @param {string} text @param {string} currency @param {string | undefined} locale */
const typedMinor = (text, currency, locale) => {
  const n = readAmount(text, locale);
  return n !== null && Number.isFinite(n) ? toMinorUnits(n, currency) : NaN;
};

/** @param {string} text @param {string | undefined} locale */
export const unreadableAmount = (text, locale) => Number.isNaN(readAmount(text, locale));

// An amount written the way the field reads it, for the message under unreadable text: both
// signs of the language, and the currency's decimals.
/** @param {string} currency @param {string | undefined} locale */
export const amountExample = (currency, locale) => formatAmount(toMinorUnits(1234.5, currency), currency, locale);

/**
 * A price field that keeps what is typed: clearing it and typing a new price never puts a value
 * of its own in between. A text field, not a number field: a number field refuses the decimal
 * comma of most languages and hands over an empty value for it. It reads the interface
 * language's decimal and grouping signs (and "."), reports each change in minor units (NaN while
 * empty or unreadable, with `unreadable` telling which) and takes a new value from outside only
 * when its text does not already mean it, or when it is left. Text that is no amount stays as
 * typed and marked invalid, so the streamer sees what to mend.
 * @param {{
 *   value: number | undefined, currency: string, locale: string | undefined,
 *   onChange: (minor: number, unreadable: boolean) => void, label: string, className?: string,
 *   invalid?: boolean, describedBy?: string, onFocus?: () => void, onBlur?: () => void,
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
}) {
  const [text, setText] = useState(() => shown(value, currency, locale));
  const follow = () =>
    setText((current) =>
      unreadableAmount(current, locale) || Object.is(typedMinor(current, currency, locale), value ?? NaN)
        ? current
        : shown(value, currency, locale),
    );
  useResetOn(value, follow);
  useResetOn(locale, () => setText(shown(value, currency, locale)));
  const unreadable = unreadableAmount(text, locale);
  return (
    <input
      className={className}
      type="text"
      inputMode="decimal"
      autoComplete="off"
      spellCheck={false}
      aria-label={label}
      aria-invalid={invalid || unreadable || undefined}
      aria-describedby={describedBy}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(typedMinor(e.target.value, currency, locale), unreadableAmount(e.target.value, locale));
      }}
      onFocus={onFocus}
      onBlur={() => {
        onBlur?.();
        // The owner may have put a value of its own on leave (a restored price); one it left
        // unchanged still replaces readable text that does not mean it (a price typed with more
        // decimals than the currency has).
        follow();
      }}
    />
  );
}
