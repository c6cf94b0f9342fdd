// The editor's small widgets: a labelled row and a number field that keeps what is typed.
import { useId, useState } from 'react';
import { useSettings } from '../app/provider.jsx';
import { readAmount } from '../shared/money.js';
import { useResetOn } from '../shared/hooks.js';

// A number as the interface language writes it, without grouping: 1,5 in French.
/** @param {number | null | undefined} value @param {string | undefined} locale */
const numberText = (value, locale) => {
  if (value === null || value === undefined) return '';
  try {
    return new Intl.NumberFormat(locale || undefined, { maximumFractionDigits: 20, useGrouping: false }).format(value);
  } catch {
    return String(value);
  }
};

/** @param {{ label: import('react').ReactNode, children?: import('react').ReactNode, className?: string }} props */
export function EditorRow({ label, children, className }) {
  const labelId = useId();
  return (
    <div className={`editor-row${className ? ` ${className}` : ''}`} role="group" aria-labelledby={labelId}>
      <div className="label editor-row-label" id={labelId}>
        {label}
      </div>
      <div className="editor-row-body">{children}</div>
    </div>
  );
}

/**
 * `onChange` gets each typed number, null for an empty field; text that is no number keeps the
 * last one and is marked invalid. A text field read in the interface language (its decimal sign
 * or "."): a number field refuses the decimal comma of most languages.
 * @param {{
 *   label: string, value: number | null | undefined, onChange: (value: number | null) => void,
 *   step?: number, min?: number, hint?: string, invalid?: boolean, placeholder?: string,
 * }} props
 */
export function NumberField({ label, value, onChange, hint, invalid, placeholder }) {
  const locale = useSettings()?.language;
  const [text, setText] = useState(() => numberText(value, locale));
  useResetOn(value, () =>
    setText((current) => (readAmount(current, locale) === (value ?? null) ? current : numberText(value, locale))),
  );
  const hintId = useId();
  const unreadable = Number.isNaN(readAmount(text, locale));
  return (
    <label className="field">
      <span className="label">{label}</span>
      <input
        className="input"
        inputMode="decimal"
        autoComplete="off"
        value={text}
        placeholder={placeholder}
        aria-invalid={invalid || unreadable || undefined}
        aria-describedby={hint ? hintId : undefined}
        onChange={(e) => {
          setText(e.target.value);
          const n = readAmount(e.target.value, locale);
          if (n === null || !Number.isNaN(n)) onChange(n);
        }}
      />
      {hint && (
        <span className="field-hint" id={hintId}>
          {hint}
        </span>
      )}
    </label>
  );
}
