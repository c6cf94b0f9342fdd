// @ts-check
import { useEffect, useId, useRef, useState } from 'react';
import { useTranslate } from '../i18n/index.js';
import { Button } from './Button.jsx';
import { useLayer } from './layers.js';
import { useFooter } from './footers.js';
import { useLatest } from '../shared/hooks.js';

// Where the focus was before a dialog opened. Read while the dialog first renders: by the time
// its effects run, a child with autoFocus has already taken the focus.
function useOpener() {
  const [opener] = useState(() =>
    typeof document === 'undefined' ? null : /** @type {HTMLElement | null} */ (document.activeElement),
  );
  return opener;
}

// A dialog over the page: the focus goes in and stays in (Tab wraps), Escape closes it unless an
// inner control already handled the key (it called preventDefault, as a hotkey capture field does),
// and on close the focus goes back to the control that opened it. With `onSubmit` the dialog is a form.
// `dismissable` false keeps it open on Escape and on a backdrop press (a form whose draft would be
// lost), so only the close button closes it; `closeText` makes that button a labelled one;
// `focusClose` gives the focus to it on open instead of to the dialog.
/**
 * @typedef {import('react').ReactNode} ReactNode
 * @typedef {object} ModalProps
 * @property {ReactNode} title
 * @property {() => void} onClose
 * @property {ReactNode} [children]
 * @property {ReactNode} [footer]
 * @property {boolean} [wide]
 * @property {string} [className]
 * @property {(e: import('react').FormEvent<HTMLElement>) => void} [onSubmit]
 * @property {string} [label] the dialog's accessible name, when not its title
 * @property {boolean} [dismissable]
 * @property {ReactNode} [closeText]
 * @property {boolean} [focusClose]
 */
/** @param {ModalProps} props */
export function Modal({
  title,
  onClose,
  children,
  footer,
  wide,
  className,
  onSubmit,
  label,
  dismissable = true,
  closeText,
  focusClose = false,
}) {
  const t = useTranslate();
  // The box is a form or a div: the ref's type fits both, and only HTMLElement's members are used.
  const ref = useRef(/** @type {(HTMLFormElement & HTMLDivElement) | null} */ (null));
  const closeRef = useRef(/** @type {HTMLButtonElement | null} */ (null));
  const footRef = useRef(/** @type {HTMLDivElement | null} */ (null));
  const titleId = useId();
  const close = useLatest(onClose);
  const opener = useOpener();

  useLayer(true, { onEscape: dismissable ? () => close.current?.() : undefined, trap: ref });
  useFooter(footRef, Boolean(footer));

  const focusCloseOnOpen = useRef(focusClose);
  useEffect(() => {
    const node = ref.current;
    if (focusCloseOnOpen.current && closeRef.current) closeRef.current.focus();
    else if (node && !node.contains(document.activeElement)) node.focus();
    return () => {
      if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function')
        opener.focus();
    };
  }, [opener]);

  const onBackdropDown = (/** @type {import('react').MouseEvent} */ e) => {
    if (dismissable && e.target === e.currentTarget) close.current?.();
  };
  const Box = onSubmit ? 'form' : 'div';
  const submit = onSubmit
    ? (/** @type {import('react').FormEvent<HTMLElement>} */ e) => {
        e.preventDefault();
        onSubmit(e);
      }
    : undefined;
  const classes = ['modal', wide && 'modal--wide', className].filter(Boolean).join(' ');

  return (
    <div className="modal-backdrop" onMouseDown={onBackdropDown}>
      <Box
        ref={ref}
        className={classes}
        role="dialog"
        aria-modal="true"
        aria-labelledby={label ? undefined : titleId}
        aria-label={label}
        tabIndex={-1}
        onSubmit={submit}
      >
        <div className="modal-head">
          <h2 className="modal-title" id={titleId}>
            {title}
          </h2>
          {closeText ? (
            <Button ref={closeRef} variant="ghost" size="sm" onClick={() => close.current?.()}>
              {closeText}
            </Button>
          ) : (
            <Button
              ref={closeRef}
              variant="ghost"
              size="sm"
              square
              icon="close"
              aria-label={t('common.close')}
              onClick={() => close.current?.()}
            />
          )}
        </div>
        <div className="modal-body">{children}</div>
        {footer && (
          <div ref={footRef} className="modal-foot">
            {footer}
          </div>
        )}
      </Box>
    </div>
  );
}
