// @ts-check
// The form controls every screen shares: a switch, a row of choices, a slider and a labelled field.
import {
  createContext,
  cloneElement,
  isValidElement,
  useContext,
  useId,
  useLayoutEffect,
  useRef,
  useState,
} from 'react';
import { useTranslate } from '../i18n/index.js';
import { formatNumber } from '../i18n/numbers.js';

/** @typedef {import('react').ReactNode} ReactNode */

// The id of the hint line of the row a control stands in: a switch or slider there is described
// by it, as a field is by its own hint.
export const RowHint = createContext(/** @type {string | undefined} */ (undefined));

// `hideLabel`: the label only names the switch for a screen reader, where a row beside it already
// shows the same words.
/** @param {{ checked: boolean | null | undefined, onChange: (checked: boolean) => void, label: ReactNode, hideLabel?: boolean }} props */
export function Toggle({ checked, onChange, label, hideLabel = false }) {
  const hint = useContext(RowHint);
  return (
    <label className="toggle">
      <input
        type="checkbox"
        checked={Boolean(checked)}
        aria-describedby={hint}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span className="toggle-track" aria-hidden="true" />
      <span className={hideLabel ? 'sr-only' : undefined}>{label}</span>
    </label>
  );
}

// The options side by side, as wide as their labels and the lines around and between them.
/** @param {HTMLElement} seg */
function sideBySideWidth(seg) {
  const line = parseFloat(getComputedStyle(seg).borderLeftWidth) || 0;
  let width = line * (seg.children.length + 1);
  for (const button of seg.children) {
    const text = document.createRange();
    text.selectNodeContents(button);
    const style = getComputedStyle(button);
    width += text.getBoundingClientRect().width + parseFloat(style.paddingLeft) + parseFloat(style.paddingRight);
  }
  return width;
}

// True while the options do not fit side by side in the space the control's holder gives it:
// long labels (a language's, or a narrow window's) then stack them instead of cutting one off.
/** @param {import('react').RefObject<HTMLElement | null>} ref @param {string} labels */
function useStacked(ref, labels) {
  const [stacked, setStacked] = useState(false);
  useLayoutEffect(() => {
    const seg = ref.current;
    const holder = seg?.parentElement;
    if (!seg || !holder || typeof ResizeObserver === 'undefined') return undefined;
    const fit = () => {
      const style = getComputedStyle(holder);
      const room = holder.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      setStacked(sideBySideWidth(seg) > room + 0.5);
    };
    fit();
    const observer = new ResizeObserver(fit);
    observer.observe(holder);
    return () => observer.disconnect();
  }, [ref, labels]);
  return stacked;
}

/**
 * @template {string | number | boolean} V
 * @param {{ value: V, options: { value: V, label: ReactNode }[], onChange: (value: V) => void, label: string, tabs?: string }} props
 * `tabs`, an id prefix, makes it a tab strip: tab "<prefix>-<value>" controls the panel "<prefix>-<value>-pane".
 */
export function SegmentedControl({ value, options, onChange, label, tabs }) {
  const ref = useRef(/** @type {HTMLDivElement | null} */ (null));
  const stacked = useStacked(ref, options.map((o) => o.label).join('\n'));
  const className = stacked ? 'seg seg--stacked' : 'seg';
  if (tabs) {
    // As a tab strip: one Tab stop, the arrows (wrapping), Home and End move between the tabs.
    const at = options.findIndex((o) => o.value === value);
    const onKeyDown = (/** @type {import('react').KeyboardEvent} */ e) => {
      const last = options.length - 1;
      const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: last }[e.key];
      if (to === undefined || e.altKey || e.ctrlKey || e.metaKey) return;
      e.preventDefault();
      const next = options[(to + options.length) % options.length];
      onChange(next.value);
      /** @type {HTMLElement | null | undefined} */ (ref.current?.querySelector(`#${tabs}-${next.value}`))?.focus();
    };
    return (
      <div ref={ref} className={className} role="tablist" aria-label={label} onKeyDown={onKeyDown}>
        {options.map((o) => (
          <button
            key={String(o.value)}
            id={`${tabs}-${o.value}`}
            type="button"
            role="tab"
            aria-selected={o.value === value}
            aria-controls={`${tabs}-${o.value}-pane`}
            tabIndex={o.value === value ? 0 : -1}
            onClick={() => onChange(o.value)}
          >
            {o.label}
          </button>
        ))}
      </div>
    );
  }
  return (
    <div ref={ref} className={className} role="group" aria-label={label}>
      {options.map((o) => (
        <button key={String(o.value)} type="button" aria-pressed={o.value === value} onClick={() => onChange(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

// Shows a local draft while the user drags or presses keys and commits it once at the end. The
// slider is named by its label's words (the label's capitals are only its look) and read with the
// value as shown ("80 %"), not the fraction it stores.
/**
 * @param {object} props
 * @param {number} props.value
 * @param {(value: number) => void} props.onChange called once, when the drag or key press ends
 * @param {ReactNode} props.label
 * @param {string} [props.name] the words that name it, where the label is not plain text
 * @param {number} [props.min]
 * @param {number} [props.max]
 * @param {number} [props.step]
 * @param {(value: number) => string} [props.format] the shown value, a percentage unless given
 */
export function Slider({ value, onChange, label, name, min = 0, max = 1, step = 0.01, format }) {
  const t = useTranslate();
  const hint = useContext(RowHint);
  const id = useId();
  const [draft, setDraft] = useState(/** @type {number | null} */ (null));
  const draftRef = useRef(/** @type {number | null} */ (null));
  const shown = draft ?? value;
  const commit = () => {
    if (draftRef.current === null) return;
    const v = draftRef.current;
    draftRef.current = null;
    setDraft(null);
    onChange(v);
  };
  const update = (/** @type {import('react').ChangeEvent<HTMLInputElement>} */ e) => {
    const v = Number(e.target.value);
    draftRef.current = v;
    setDraft(v);
  };
  const text = format ? format(shown) : formatNumber(Math.round(shown * 100) / 100, t.language, { percent: true });
  return (
    <div className="slider">
      <label htmlFor={id} className="label">
        {label}
      </label>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={shown}
        aria-label={name ?? (typeof label === 'string' ? label : undefined)}
        aria-valuetext={text}
        aria-describedby={hint}
        onChange={update}
        onPointerUp={commit}
        onPointerCancel={commit}
        onKeyUp={commit}
        onBlur={commit}
      />
      <output htmlFor={id}>{text}</output>
    </div>
  );
}

/** @param {{ label: ReactNode, hint?: ReactNode, children?: ReactNode }} props */
export function Field({ label, hint, children }) {
  const id = useId();
  const labelId = `${id}-label`;
  const hintId = hint ? `${id}-hint` : undefined;
  const control = isValidElement(children) && typeof children.type === 'string' ? children : null;
  const own = /** @type {Record<string, unknown>} */ (control?.props ?? {});
  const namesItself = Boolean(own['aria-label'] || own['aria-labelledby']);
  // A label wrapped round its control names it with all its text, the control's own value and
  // the hint among them ("Tags hype, fail Comma-separated…"), and WebKit reads the label's
  // capitals as typed: the control is named by the label's words alone (as text, where they are
  // text) and described by the hint, unless it names itself.
  const named = control
    ? cloneElement(/** @type {import('react').ReactElement<Record<string, unknown>>} */ (control), {
        ...(namesItself ? {} : typeof label === 'string' ? { 'aria-label': label } : { 'aria-labelledby': labelId }),
        'aria-describedby': [own['aria-describedby'], hintId].filter(Boolean).join(' ') || undefined,
      })
    : children;
  return (
    <label className="field">
      <span className="label" id={labelId}>
        {label}
      </span>
      {named}
      {hint && (
        <span className="field-hint" id={hintId}>
          {hint}
        </span>
      )}
    </label>
  );
}
