// The editor's small widgets: a labelled row, a number field that keeps what is typed, and the
// shortcut capture field.
import { useEffect, useId, useState } from 'react';
import { useTranslate, formatHotkey } from '../i18n/index.js';
import { shortcutFromKeyEvent } from './logic.js';

export function EditorRow({ label, children, className }) {
  return (
    <div className={`editor-row${className ? ` ${className}` : ''}`}>
      <div className="label editor-row-label">{label}</div>
      <div className="editor-row-body">{children}</div>
    </div>
  );
}

const readNumber = (text) => {
  const s = String(text).trim();
  if (!s) return null;
  const n = Number(s);
  return Number.isFinite(n) ? n : undefined;
};

export function NumberField({ label, value, onChange, step = 1, min = 0, hint, invalid, placeholder }) {
  const [text, setText] = useState(value === null || value === undefined ? '' : String(value));
  useEffect(() => {
    setText((current) => (readNumber(current) === (value ?? null) ? current : value === null || value === undefined ? '' : String(value)));
  }, [value]);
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
          const n = readNumber(e.target.value);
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

// `hint` null leaves the hint out, for rows that show it themselves.
export function HotkeyInput({ value, onChange, label, hideLabel, hint }) {
  const t = useTranslate();
  const [capturing, setCapturing] = useState(false);
  const onKeyDown = (e) => {
    if (!capturing) return;
    e.preventDefault();
    e.stopPropagation();
    const mods = e.ctrlKey || e.metaKey || e.altKey || e.shiftKey;
    if (e.key === 'Escape') {
      setCapturing(false);
      return;
    }
    if ((e.key === 'Backspace' || e.key === 'Delete') && !mods) {
      onChange(null);
      setCapturing(false);
      return;
    }
    const accel = shortcutFromKeyEvent(e);
    if (accel) {
      onChange(accel);
      setCapturing(false);
    }
  };
  return (
    <div className="field">
      <span className={hideLabel ? 'sr-only' : 'label'}>{label}</span>
      <div className="row">
        <button
          type="button"
          className={`btn mono hotkey-btn${capturing ? ' btn--yellow' : ''}`}
          aria-label={label}
          aria-pressed={capturing}
          onClick={() => setCapturing(true)}
          onBlur={() => setCapturing(false)}
          onKeyDown={onKeyDown}
        >
          {capturing ? t('hotkey.press') : value ? formatHotkey(value) : t('hotkey.none')}
        </button>
        {value && !capturing && (
          <button type="button" className="btn btn--sm btn--ghost" onClick={() => onChange(null)}>
            {t('hotkey.clear')}
          </button>
        )}
      </div>
      {hint !== null && <span className="field-hint">{hint ?? t('hotkey.hint')}</span>}
    </div>
  );
}
