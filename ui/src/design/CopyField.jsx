// @ts-check
// A value to copy with its button, and the clipboard hook and kept-width words it is made of.
import { Fragment, useEffect, useId, useRef, useState } from 'react';
import { useTranslate } from '../i18n/index.js';
import { clock } from '../shared/clock.js';
import { Button } from './Button.jsx';
import { KeptWidth } from './KeptWords.jsx';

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

// An address breaks after its separators first ("…/" / "overlay"), never inside a word while a
// separator leaves room; a part longer than the line still breaks where it must.
/** @param {string} value */
const breakable = (value) =>
  value.split(/(?<=[/?&#])/).map((part, i) => (
    <Fragment key={i}>
      {i > 0 && <wbr />}
      {part}
    </Fragment>
  ));

// The value shows whole, over several lines where it must; `wrap` tops the button for a value
// that is long text (a command to type) rather than an address.
/** @param {{ value: string, label: string, wrap?: boolean }} props */
export function CopyField({ value, label, wrap = false }) {
  const t = useTranslate();
  const [copied, write] = useCopy();
  const ids = useId();
  const copy = async () => {
    if (!(await write(value))) window.alert(t('common.error', { msg: t('common.copy') }));
  };
  return (
    <div className={`code${wrap ? ' code--wrap' : ''}`} aria-label={label} role="group">
      <span className="code__value" title={value}>
        {wrap ? value : breakable(value)}
      </span>
      {/* Read as "Copy Overlay URL": several of these stand in one window. The label is no
        text of the button, which keeps the width of its word. */}
      <span id={`${ids}label`} hidden>
        {label}
      </span>
      <Button
        id={`${ids}copy`}
        size="sm"
        className="code__copy"
        aria-labelledby={`${ids}copy ${ids}label`}
        onClick={copy}
      >
        <KeptWidth
          words={[t('common.copy'), t('common.copied')]}
          shown={copied ? t('common.copied') : t('common.copy')}
        />
      </Button>
    </div>
  );
}
