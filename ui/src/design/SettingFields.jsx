// @ts-check
// Settings-style rows and the fields that commit when left (or on Enter).
import { useId, useState } from 'react';
import { useTranslate } from '../i18n/index.js';
import { Button } from './Button.jsx';
import { Icon } from './Icon.jsx';
import { StatusDot } from './StatusDot.jsx';
import { ObsErrorKeys } from '../shared/stream-apps.js';
import { NumberInput } from './NumberInput.jsx';
import { RowHint } from './FormControls.jsx';
import './fields.css';
import { useResetOn } from '../shared/hooks.js';

/** @typedef {import('react').ReactNode} ReactNode */

// A section heading: an icon on a coloured badge, then the text.
/** @param {string} icon @param {string} badge @param {ReactNode} text */
export const sectionTitle = (icon, badge, text) => (
  <>
    <Icon name={icon} badge={badge} />
    {text}
  </>
);

/**
 * @param {object} props
 * @param {ReactNode} props.label
 * @param {ReactNode} [props.hint]
 * @param {string} [props.htmlFor] the control the label names; without it the label is plain text
 * @param {string} [props.labelId]
 * @param {ReactNode} [props.extra]
 * @param {boolean} [props.stack] the control under the text rather than beside it
 * @param {ReactNode} [props.children] the control
 */
export function SettingRow({ label, hint, htmlFor, labelId, extra, stack, children }) {
  const hintId = useId();
  return (
    <div className={`set-row${stack ? ' set-row--stack' : ''}`}>
      <div className="set-text">
        {htmlFor ? (
          <label className="set-label" htmlFor={htmlFor} id={labelId}>
            {label}
          </label>
        ) : (
          <span className="set-label" id={labelId}>
            {label}
          </span>
        )}
        {hint && (
          <p className="set-hint" id={hintId}>
            {hint}
          </p>
        )}
        {extra && <div className="set-extra">{extra}</div>}
      </div>
      <div className="set-ctl">
        <RowHint.Provider value={hint ? hintId : undefined}>{children}</RowHint.Provider>
      </div>
    </div>
  );
}

/** @param {{ id: string, title: ReactNode, children?: ReactNode }} props */
export function SettingSection({ id, title, children }) {
  return (
    <section className="set-section" aria-labelledby={id}>
      <h2 className="set-title" id={id}>
        {title}
      </h2>
      <div className="panel set-panel">{children}</div>
    </section>
  );
}

// A whole number between min and max; "007" and "7.0" count as 7.
/** @param {number | null | undefined} n @param {number} min @param {number} max @returns {number | null} */
export function wholeInRange(n, min, max) {
  return n != null && Number.isInteger(n) && n >= min && n <= max ? n : null;
}

/**
 * A whole number committed when the field is left (or on Enter), read in the interface language.
 * @param {object} props
 * @param {number | null | undefined} props.value
 * @param {number} props.min
 * @param {number} props.max
 * @param {ReactNode} props.label
 * @param {ReactNode} [props.hint]
 * @param {ReactNode} props.invalid shown while the text is not a whole number in range
 * @param {(value: number) => void} props.onCommit
 */
export function IntegerField({ value, min, max, label, hint, invalid, onCommit }) {
  const t = useTranslate();
  const id = useId();
  const hintId = useId();
  const [bad, setBad] = useState(false);
  useResetOn(value, () => setBad(false));
  return (
    <SettingRow label={label} hint={hint && <span id={hintId}>{hint}</span>} htmlFor={id}>
      <NumberInput
        id={id}
        className="input set-num"
        numeric
        value={value}
        locale={t.language}
        invalid={bad}
        describedBy={hint ? hintId : undefined}
        // A refused number stays marked only until the text typed over it reads as one in range.
        onChange={(typed) => setBad((was) => was && wholeInRange(typed, min, max) === null)}
        onLeave={(typed) => {
          const n = wholeInRange(typed, min, max);
          setBad(n === null);
          if (n !== null && n !== value) onCommit(n);
          return n !== null;
        }}
      />
      {bad && (
        <span className="chip chip--bad" role="alert">
          {invalid}
        </span>
      )}
    </SettingRow>
  );
}

// `required`: the text is committed trimmed, and an empty one goes back to the value.
/**
 * @param {object} props
 * @param {string | null | undefined} props.value
 * @param {(text: string) => void} props.onCommit
 * @param {ReactNode} props.label
 * @param {ReactNode} [props.hint]
 * @param {boolean} [props.secret] hidden until shown
 * @param {string} [props.placeholder]
 * @param {boolean} [props.multiline]
 * @param {boolean} [props.required]
 */
export function CommitTextField({ value, onCommit, label, hint, secret, placeholder, multiline, required }) {
  const t = useTranslate();
  const id = useId();
  const [text, setText] = useState(value ?? '');
  const [shown, setShown] = useState(false);
  useResetOn(value, () => setText(value ?? ''));
  const common = {
    id,
    value: text,
    placeholder,
    spellCheck: false,
    autoComplete: 'off',
    onChange: (/** @type {import('react').ChangeEvent<HTMLInputElement | HTMLTextAreaElement>} */ e) =>
      setText(e.target.value),
    onBlur: (/** @type {import('react').FocusEvent<HTMLInputElement | HTMLTextAreaElement>} */ e) => {
      const next = required ? e.currentTarget.value.trim() : e.currentTarget.value;
      if (required && !next) setText(value ?? '');
      else if (next !== (value ?? '')) onCommit(next);
    },
  };
  return (
    <div className="field">
      <label htmlFor={id} id={`${id}label`} className="label">
        {label}
      </label>
      {multiline ? (
        <textarea className="textarea" rows={4} {...common} />
      ) : (
        <div className="conn-secret">
          <input
            className="input"
            type={secret && !shown ? 'password' : 'text'}
            {...common}
            onKeyDown={(e) => {
              if (e.key === 'Enter') e.currentTarget.blur();
              else if (e.key === 'Escape') {
                e.preventDefault();
                e.currentTarget.value = value ?? '';
                setText(value ?? '');
              }
            }}
          />
          {secret && (
            // Read as "Show Freesound API key": a window can hold several of these.
            <Button
              id={`${id}show`}
              variant="ghost"
              size="sm"
              aria-pressed={shown}
              aria-labelledby={`${id}show ${id}label`}
              onClick={() => setShown((v) => !v)}
            >
              {shown ? t('connections.hide') : t('connections.show')}
            </Button>
          )}
        </div>
      )}
      {hint && <span className="field-hint">{hint}</span>}
    </div>
  );
}

/** @param {{ conn: import('../app/records.js').ServiceStatus | null | undefined }} props */
export function ConnectionStatus({ conn }) {
  const t = useTranslate();
  const state = conn?.state || 'off';
  const detail = conn?.detail || '';
  let shown = detail;
  if (ObsErrorKeys.includes(detail)) shown = t(detail);
  else if (detail.startsWith('obs.added:'))
    shown = t('connections.obs.added', { scene: detail.slice('obs.added:'.length) });
  return (
    <p className="conn-status" role="status">
      <StatusDot state={state} />
      <span className="conn-state">{t(`conn.${state}`)}</span>
      {shown && <span className="conn-detail">{shown}</span>}
    </p>
  );
}

/** @param {{ n: number, title: ReactNode, children?: ReactNode }} props */
export function SetupStep({ n, title, children }) {
  return (
    <li className="conn-step">
      <span className="conn-step-num" aria-hidden="true">
        {n}
      </span>
      <div className="conn-step-body">
        <h3 className="conn-step-title">{title}</h3>
        {children}
      </div>
    </li>
  );
}
