// @ts-check
// The one number field of the windows: it keeps what is typed while it has the focus.
import { useRef, useState } from 'react';
import { numberSigns, readAmount } from '../shared/money.js';
import { numberText } from '../i18n/numbers.js';
import { useResetOn } from '../shared/hooks.js';

/**
 * A typed number in the interface language (its decimal sign or ".", its grouping), with an
 * optional leading minus: null for an empty text, NaN for text that is no number.
 * @param {string} text @param {string | undefined} locale @returns {number | null}
 */
export function readNumber(text, locale) {
  const s = String(text ?? '').trim();
  const negative = /^[-\u2212]/.test(s);
  const n = readAmount(negative ? s.slice(1) : s, locale);
  if (negative) return n === null ? NaN : -n;
  return n;
}

/**
 * A "." that the language writes neither as its decimal sign nor as its grouping, before exactly
 * three digits ("1.000" in Swedish), is read as a decimal point but looks like thousands: the
 * field shows the number it read once it is left.
 * @param {string} text @param {string | undefined} locale
 */
export function looksLikeAnother(text, locale) {
  const { group, decimal } = numberSigns(locale);
  return group !== '.' && decimal !== '.' && /\.\d{3}(?!\d)/.test(text);
}

/**
 * The number one arrow press makes of `typed`: `direction` steps on, rounded to the step's own
 * decimals (0.1 + 0.2 is 0.3 here), never below `min`; an empty field counts from zero. Null for
 * text that is no number, which waits to be mended rather than be replaced.
 * @param {number | null} typed @param {number} step @param {1 | -1} direction @param {number} [min]
 * @returns {number | null}
 */
export function stepped(typed, step, direction, min) {
  if (Number.isNaN(typed)) return null;
  const decimals = Math.max(decimalsOf(step), decimalsOf(typed ?? 0));
  const next = Number(((typed ?? 0) + direction * step).toFixed(Math.min(decimals, 20)));
  return min !== undefined && next < min ? min : next;
}

/** @param {number} n */
const decimalsOf = (n) => {
  const [, fraction = ''] = String(n).split('.');
  return fraction.length;
};

/** @param {number | null} a @param {number | null} b */
const same = (a, b) => (a === null || b === null ? a === b : Object.is(a, b) || a === b);

/**
 * A text field, not a number field: WebKit's number field refuses the decimal comma of most
 * languages and hands over an empty value for it. While it has the focus the text is never
 * rewritten by the value the field's own typing produced: `normalize` tells which value a typed
 * number (null when empty) becomes (the owner's fallback and rounding), and a text whose
 * normalized number is the value stays as typed. Leaving the field writes the value in the
 * language's format, unless the text already reads as that value and looks like it, or is no
 * number at all (then it stays as typed, marked invalid, so the streamer sees what to mend), or a
 * number the owner refused.
 * @param {{
 *   value: number | null | undefined, locale: string | undefined,
 *   normalize?: (typed: number | null) => number | null,
 *   format?: (value: number | null, locale: string | undefined) => string, formatKey?: string,
 *   onChange?: (typed: number | null) => void, onLeave?: (typed: number | null | undefined) => boolean | void,
 *   id?: string, label?: string, className?: string, invalid?: boolean, describedBy?: string,
 *   placeholder?: string, disabled?: boolean, numeric?: boolean, onFocus?: () => void,
 *   step?: number, min?: number,
 * }} props
 * `numeric` makes it a whole-number field: a fraction is marked invalid as it is typed.
 * `step` lets the up and down arrows change the number by that much, as a number field's do
 * (never below `min`): the keyboard's way to nudge a value without retyping it.
 * `onChange` gets each typed number, NaN for text that is no number; `onLeave` the typed number
 * when the field is left (undefined for text that is no number), and answers false when it
 * refuses it, which keeps the text as typed. `format` writes the value
 * (every decimal it has, no grouping, by default); a change of `formatKey` (a currency) writes
 * it anew.
 */
export function NumberInput({
  value,
  locale,
  normalize = (n) => n,
  format = numberText,
  formatKey = '',
  onChange,
  onLeave,
  id,
  label,
  className = 'input',
  invalid,
  describedBy,
  placeholder,
  disabled,
  numeric = false,
  onFocus,
  step,
  min,
}) {
  const held = value ?? null;
  const [text, setText] = useState(() => format(held, locale));
  const focused = useRef(false);
  // A value from outside replaces the text unless the text already means it (while typing: once
  // the owner's fallback and rounding are applied), or is no number, which waits to be mended.
  useResetOn(held, () =>
    setText((current) => {
      const typed = readNumber(current, locale);
      if (Number.isNaN(typed) || same(typed, held) || (focused.current && same(normalize(typed), held))) return current;
      return format(held, locale);
    }),
  );
  useResetOn(`${locale}\u0000${formatKey}`, () => setText(format(held, locale)));
  // A whole-number field says at once that a fraction is no answer, as it does for text.
  const typedNow = readNumber(text, locale);
  const unreadable = Number.isNaN(typedNow) || (numeric && typedNow !== null && !Number.isInteger(typedNow));
  return (
    <input
      id={id}
      className={className}
      type="text"
      inputMode={numeric ? 'numeric' : 'decimal'}
      autoComplete="off"
      spellCheck={false}
      aria-label={label}
      aria-invalid={invalid || unreadable || undefined}
      aria-describedby={describedBy}
      placeholder={placeholder}
      disabled={disabled}
      value={text}
      onFocus={() => {
        focused.current = true;
        onFocus?.();
      }}
      onChange={(e) => {
        setText(e.target.value);
        onChange?.(readNumber(e.target.value, locale));
      }}
      onBlur={(e) => {
        focused.current = false;
        const typed = readNumber(e.currentTarget.value, locale);
        const refused = onLeave?.(Number.isNaN(typed) ? undefined : typed) === false;
        // The fallback and the rounding of what was typed show now, and so does the number read
        // from a text that looks like another. Text that is no number, or a number the owner
        // refused (out of range), stays to be mended.
        if (Number.isNaN(typed) || refused) return;
        if (!same(typed, held)) setText(format(held, locale));
        else if (looksLikeAnother(e.currentTarget.value, locale)) setText(format(typed, locale));
      }}
      aria-keyshortcuts={step ? 'ArrowUp ArrowDown' : undefined}
      onKeyDown={(e) => {
        if (e.key === 'Enter') e.currentTarget.blur();
        else if (step && (e.key === 'ArrowUp' || e.key === 'ArrowDown') && !e.altKey && !e.ctrlKey && !e.metaKey) {
          e.preventDefault();
          const next = stepped(readNumber(e.currentTarget.value, locale), step, e.key === 'ArrowUp' ? 1 : -1, min);
          if (next === null) return;
          setText(format(next, locale));
          onChange?.(next);
        }
      }}
    />
  );
}
