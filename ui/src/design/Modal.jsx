import { useEffect, useId, useRef, useState } from 'react';
import { useTranslate } from '../i18n/index.js';
import { Icon } from './Icon.jsx';
import { useLayer } from './layers.js';

// Where the focus was before a dialog opened. Read while the dialog first renders: by the time
// its effects run, a child with autoFocus has already taken the focus.
function useOpener() {
  const [opener] = useState(() => (typeof document === 'undefined' ? null : document.activeElement));
  return opener;
}

// A dialog over the page: the focus goes in and stays in (Tab wraps), Escape closes it unless an
// inner control already handled the key (it called preventDefault, as a hotkey capture field does),
// and on close the focus goes back to the control that opened it. With `onSubmit` the dialog is a form.
export function Modal({ title, onClose, children, footer, wide, className, onSubmit, label }) {
  const t = useTranslate();
  const ref = useRef(null);
  const titleId = useId();
  const close = useRef(onClose);
  close.current = onClose;
  const opener = useOpener();

  useLayer(true, { onEscape: () => close.current?.(), trap: ref });

  useEffect(() => {
    const node = ref.current;
    if (node && !node.contains(document.activeElement)) node.focus();
    return () => {
      if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    };
  }, [opener]);

  const onBackdropDown = (e) => {
    if (e.target === e.currentTarget) close.current?.();
  };
  const Box = onSubmit ? 'form' : 'div';
  const submit = onSubmit
    ? (e) => {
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
          <button type="button" className="btn btn--sm btn--icon btn--ghost" aria-label={t('common.close')} title={t('common.close')} onClick={() => close.current?.()}>
            <Icon name="close" />
          </button>
        </div>
        <div className="modal-body">{children}</div>
        {footer && <div className="modal-foot">{footer}</div>}
      </Box>
    </div>
  );
}
