// @ts-check
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { useTranslate } from '../i18n/index.js';
import { clock } from '../shared/clock.js';
import { Button } from './Button.jsx';

/** @typedef {import('react').ReactNode} ReactNode */

// `hideLabel`: the label only names the switch for a screen reader, where a row beside it already
// shows the same words.
/** @param {{ checked: boolean | null | undefined, onChange: (checked: boolean) => void, label: ReactNode, hideLabel?: boolean }} props */
export function Toggle({ checked, onChange, label, hideLabel = false }) {
  return (
    <label className="toggle">
      <input type="checkbox" checked={Boolean(checked)} onChange={(e) => onChange(e.target.checked)} />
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
 * @param {{ value: V, options: { value: V, label: ReactNode }[], onChange: (value: V) => void, label: string }} props
 */
export function SegmentedControl({ value, options, onChange, label }) {
  const ref = useRef(/** @type {HTMLDivElement | null} */ (null));
  const stacked = useStacked(ref, options.map((o) => o.label).join('\n'));
  return (
    <div ref={ref} className={stacked ? 'seg seg--stacked' : 'seg'} role="group" aria-label={label}>
      {options.map((o) => (
        <button key={String(o.value)} type="button" aria-pressed={o.value === value} onClick={() => onChange(o.value)}>
          {o.label}
        </button>
      ))}
    </div>
  );
}

// Shows a local draft while the user drags or presses keys and commits it once at the end.
/**
 * @param {object} props
 * @param {number} props.value
 * @param {(value: number) => void} props.onChange called once, when the drag or key press ends
 * @param {ReactNode} props.label
 * @param {number} [props.min]
 * @param {number} [props.max]
 * @param {number} [props.step]
 * @param {(value: number) => string} [props.format] the shown value, a percentage unless given
 */
export function Slider({ value, onChange, label, min = 0, max = 1, step = 0.01, format }) {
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
  const text = format ? format(shown) : `${Math.round(shown * 100)}%`;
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
  return (
    <label className="field">
      <span className="label">{label}</span>
      {children}
      {hint && <span className="field-hint">{hint}</span>}
    </label>
  );
}

export const COPIED_MS = 1500;

// Writes a text to the clipboard; `copied` stays true for COPIED_MS after a successful write.
// Resolves false when the write failed.
/** @returns {[boolean, (value: string) => Promise<boolean>]} */
export function useCopy() {
  const [copied, setCopied] = useState(false);
  const timer = useRef(/** @type {import('../shared/clock.js').TimerId | undefined} */ (undefined));
  useEffect(() => () => clock.clearTimeout(timer.current), []);
  const copy = async (/** @type {string} */ value) => {
    try {
      await navigator.clipboard.writeText(value);
    } catch {
      return false;
    }
    setCopied(true);
    clock.clearTimeout(timer.current);
    timer.current = clock.setTimeout(() => setCopied(false), COPIED_MS);
    return true;
  };
  return [copied, copy];
}

// One of a few words in a place as wide as the longest of them, so that nothing beside it moves
// when another appears ("Copy" and "Copied"); only the shown one is read out.
/** @param {{ words: string[], shown: string }} props */
export function KeptWidth({ words, shown }) {
  // (two words may read alike in a language: only the first of them shows)
  const at = words.indexOf(shown);
  return (
    <span className="kept-width">
      {words.map((word, i) => (
        <span key={i} className={i === at ? undefined : 'is-off'} aria-hidden={i === at ? undefined : true}>
          {word}
        </span>
      ))}
    </span>
  );
}

// A word in a place also as wide as each of up to two others, which the style sheet draws unseen
// in the same cell: they are no text of the page, so what the control shows, reads out and is
// found by stays the shown word alone.
/** @param {{ shown: string, others: string[] }} props */
export function KeptPlace({ shown, others }) {
  const [a, b] = others.filter((word) => word !== shown);
  return (
    <span className="kept-place" data-kept-a={a} data-kept-b={b}>
      <span>{shown}</span>
    </span>
  );
}

// A button's word that gives way to a busy word ("Saving…", "…") while its step runs, in a place
// as wide as the longer of the two, so the button and what stands beside it keep their places.
/** @param {{ busy: boolean, idle: string, working?: string }} props */
export function BusyText({ busy, idle, working = '…' }) {
  return <KeptPlace shown={busy ? working : idle} others={[idle, working]} />;
}

// `wrap` shows the whole value over several lines (a command to type) instead of cutting it.
/** @param {{ value: string, label: string, wrap?: boolean }} props */
export function CopyField({ value, label, wrap = false }) {
  const t = useTranslate();
  const [copied, write] = useCopy();
  const copy = async () => {
    if (!(await write(value))) window.alert(t('common.error', { msg: t('common.copy') }));
  };
  return (
    <div className={`code${wrap ? ' code--wrap' : ''}`} aria-label={label} role="group">
      <span className="code__value" title={value}>
        {value}
      </span>
      <Button size="sm" className="code__copy" onClick={copy}>
        <KeptWidth
          words={[t('common.copy'), t('common.copied')]}
          shown={copied ? t('common.copied') : t('common.copy')}
        />
      </Button>
    </div>
  );
}

/** @param {{ state: string | null | undefined }} props */
export function StatusDot({ state }) {
  return <span className={`dot dot--${state || 'off'}`} aria-hidden="true" />;
}

export function useReducedMotion() {
  const query = '(prefers-reduced-motion: reduce)';
  const get = () => Boolean(globalThis.matchMedia?.(query).matches);
  const [reduced, setReduced] = useState(get);
  useEffect(() => {
    const mq = globalThis.matchMedia?.(query);
    if (!mq) return undefined;
    const on = () => setReduced(mq.matches);
    mq.addEventListener?.('change', on);
    return () => mq.removeEventListener?.('change', on);
  }, []);
  return reduced;
}
