import { useEffect, useId, useRef } from 'react';
import { useTranslate } from '../i18n/index.js';
import { Icon } from './Icon.jsx';

// A dialog over the page. Escape closes it unless an inner control already handled the key
// (it called preventDefault), so a hotkey capture field can take Escape itself.
export function Modal({ title, onClose, children, footer, wide }) {
  const t = useTranslate();
  const ref = useRef(null);
  const titleId = useId();
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const opener = document.activeElement;
    const node = ref.current;
    if (node && !node.contains(document.activeElement)) node.focus();
    return () => {
      if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') opener.focus();
    };
  }, []);

  const onKeyDown = (e) => {
    if (e.key === 'Escape' && !e.defaultPrevented) {
      e.preventDefault();
      e.stopPropagation();
      close.current?.();
    }
  };
  const onBackdropDown = (e) => {
    if (e.target === e.currentTarget) close.current?.();
  };

  return (
    <div className="modal-backdrop" onMouseDown={onBackdropDown}>
      <div
        ref={ref}
        className={`modal${wide ? ' modal--wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={onKeyDown}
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
      </div>
    </div>
  );
}
