// @ts-check
import { useLayoutEffect, useRef } from 'react';
import { useTranslate } from '../i18n/index.js';
import { onFootersMoved, openFooters } from '../design/footers.js';

// Room left between a lifted stack and the footer under it, in CSS pixels.
const FOOTER_GAP = 12;

// Lifts the stack above any open dialog's footer it would cover, so that Cancel and Save stay
// pressable for a toast's whole life; elsewhere the stack keeps the place its style gives it.
/** @param {import('react').RefObject<HTMLElement | null>} ref @param {unknown[]} toasts @param {unknown} before what the stack holds */
function useClearOfFooters(ref, toasts, before) {
  useLayoutEffect(() => {
    const stack = ref.current;
    if (!stack) return undefined;
    const place = () => {
      stack.style.removeProperty('bottom');
      const footers = openFooters();
      if (!footers.length || !stack.childElementCount) return;
      const s = stack.getBoundingClientRect();
      let lift = 0;
      for (const footer of footers) {
        const f = footer.getBoundingClientRect();
        if (s.left < f.right && s.right > f.left && s.top < f.bottom && s.bottom > f.top)
          lift = Math.max(lift, window.innerHeight - f.top + FOOTER_GAP);
      }
      if (lift) stack.style.bottom = `${lift}px`;
    };
    place();
    const stop = onFootersMoved(place);
    window.addEventListener('resize', place);
    return () => {
      stop();
      window.removeEventListener('resize', place);
    };
  }, [ref, toasts, before]);
}

// The polite live region in the corner: the toasts, oldest first.
/** @param {{ toasts: import('./context-value.js').Toast[], onDismiss: (id: number) => void, before?: import('react').ReactNode }} props */
export function ToastStack({ toasts, onDismiss, before }) {
  const t = useTranslate();
  const ref = useRef(/** @type {HTMLDivElement | null} */ (null));
  useClearOfFooters(ref, toasts, before);
  return (
    <div ref={ref} className="toasts" role="status" aria-live="polite" aria-label={t('common.notifications')}>
      {before}
      {toasts.map(({ id, tone, text, action }) => (
        <div key={id} className={`toast toast--${tone}${action ? ' toast--action' : ''}`}>
          <span>{text}</span>
          {action && (
            <button
              type="button"
              className="btn btn--sm"
              onClick={() => {
                onDismiss(id);
                action.run();
              }}
            >
              {action.label}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
