// The editor's small widgets: a labelled row and a number field that keeps what is typed.
import { useId, useState } from 'react';
import { parseNumber } from '../design/fields.jsx';
import { useResetOn } from '../shared/hooks.js';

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
 * `onChange` gets each typed number, null for an empty field; text that is no number keeps the last one.
 * @param {{
 *   label: string, value: number | null | undefined, onChange: (value: number | null) => void,
 *   step?: number, min?: number, hint?: string, invalid?: boolean, placeholder?: string,
 * }} props
 */
export function NumberField({ label, value, onChange, step = 1, min = 0, hint, invalid, placeholder }) {
  const [text, setText] = useState(value === null || value === undefined ? '' : String(value));
  useResetOn(value, () =>
    setText((current) =>
      parseNumber(current) === (value ?? null) ? current : value === null || value === undefined ? '' : String(value),
    ),
  );
  const hintId = useId();
  return (
    <label className="field">
      <span className="label">{label}</span>
      <input
        className="input"
        type="number"
        inputMode="decimal"
        step={step}
        min={min}
        value={text}
        placeholder={placeholder}
        aria-invalid={invalid || undefined}
        aria-describedby={hint ? hintId : undefined}
        onChange={(e) => {
          setText(e.target.value);
          const n = parseNumber(e.target.value);
          if (n !== undefined) onChange(n);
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
