// The editor's small widgets: a labelled row and a number field that keeps what is typed.
import { useId } from 'react';
import { useSettings } from '../app/provider.jsx';
import { NumberInput } from '../design/NumberInput.jsx';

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
 * last one and is marked invalid. `normalize` is what the owner makes of a typed number (its
 * fallback for an empty field, its rounding): the field shows that only once it is left. The
 * up and down arrows step it by `step`, never below `min`.
 * @param {{
 *   label: string, value: number | null | undefined, onChange: (value: number | null) => void,
 *   normalize?: (typed: number | null) => number | null,
 *   step?: number, min?: number, hint?: string, invalid?: boolean, placeholder?: string,
 * }} props
 */
export function NumberField({ label, value, onChange, normalize, step = 1, min = 0, hint, invalid, placeholder }) {
  const locale = useSettings()?.language;
  const hintId = useId();
  return (
    <label className="field">
      <span className="label">{label}</span>
      {/* Named by its label's words alone: a label around the field gives it, in WebKit, its
          own number and the label's capitals as well. */}
      <NumberInput
        label={label}
        value={value}
        locale={locale}
        normalize={normalize}
        step={step}
        min={min}
        onChange={(n) => Number.isNaN(n) || onChange(n)}
        invalid={invalid}
        placeholder={placeholder}
        describedBy={hint ? hintId : undefined}
      />
      {hint && (
        <span className="field-hint" id={hintId}>
          {hint}
        </span>
      )}
    </label>
  );
}
