// @ts-check
import { useState } from 'react';
import { toMajorUnits, toMinorUnits } from '../shared/money.js';
import { useResetOn } from '../shared/hooks.js';

// The text a price in minor units shows; no price (NaN) shows empty.
/** @param {number | undefined} minor @param {string} currency */
const shown = (minor, currency) =>
  minor === undefined || !Number.isFinite(minor) ? '' : String(toMajorUnits(minor, currency));

// What a typed text means in minor units: NaN for an empty field (a number field also gives an
// empty value for text that reads as no number).
/** @param {string} text @param {string} currency */
const typedMinor = (text, currency) => {
  const s = text.trim();
  const n = s === '' ? NaN : Number(s);
  return Number.isFinite(n) ? toMinorUnits(n, currency) : NaN;
};

/**
 * A price field that keeps what is typed: clearing it and typing a new price never puts a value
 * of its own in between. It reports each change in minor units (NaN while empty) and takes a new
 * value from outside only when its text does not already mean it, or when it is left.
 * @param {{
 *   value: number | undefined, currency: string, onChange: (minor: number) => void, label: string,
 *   className?: string, min?: number, invalid?: boolean, onFocus?: () => void, onBlur?: () => void,
 * }} props
 */
export function MoneyInput({ value, currency, onChange, label, className = 'input', min, invalid, onFocus, onBlur }) {
  const [text, setText] = useState(() => shown(value, currency));
  const follow = () =>
    setText((current) => (Object.is(typedMinor(current, currency), value ?? NaN) ? current : shown(value, currency)));
  useResetOn(value, follow);
  return (
    <input
      className={className}
      type="number"
      inputMode="decimal"
      step="any"
      min={min}
      aria-label={label}
      aria-invalid={invalid || undefined}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(typedMinor(e.target.value, currency));
      }}
      onFocus={onFocus}
      onBlur={() => {
        onBlur?.();
        // The owner may have put a value of its own on leave (a proposed or restored price); one
        // it left unchanged still replaces text that does not mean it.
        follow();
      }}
    />
  );
}
