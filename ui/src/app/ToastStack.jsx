// @ts-check
import { useLayoutEffect, useRef } from 'react';
import { useTranslate } from '../i18n/index.js';
import { onFootersMoved, openFooters } from '../design/footers.js';
import { Button } from '../design/Button.jsx';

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

// A file or folder path inside a toast's text: from a leading "/", "~/" or drive letter to the next
// space, leaving out a sentence's closing mark.
const PATH = /(?:~\/|\/|[A-Za-z]:\\)[^\s"“”«»「」()]*[^\s"“”«»「」().,;:!?…。、]/g;

/**
 * The text in pieces, each path apart so that it can stand on a line of its own.
 * @param {string} text @returns {Array<{ text: string, path: boolean }>}
 */
export function toastPieces(text) {
  /** @type {Array<{ text: string, path: boolean }>} */
  const pieces = [];
  let at = 0;
  for (const m of String(text).matchAll(PATH)) {
    const start = m.index ?? 0;
    // A "/" inside a word ("and/or", "1/2") is no path.
    if (start > 0 && !/[\s"“«「(]/.test(text[start - 1])) continue;
    if (start > at) pieces.push({ text: text.slice(at, start), path: false });
    pieces.push({ text: m[0], path: true });
    at = start + m[0].length;
  }
  if (at < text.length) pieces.push({ text: text.slice(at), path: false });
  return pieces;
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
      {toasts.map(({ id, tone, text, action, detail }) => (
        <div key={id} className={`toast toast--${tone}${action ? ' toast--action' : ''}`}>
          <span className="toast__text" id={`toast-${id}-text`}>
            {toastPieces(text).map((piece, i) =>
              piece.path ? (
                <span key={i} className="toast__path">
                  {piece.text}
                </span>
              ) : (
                piece.text
              ),
            )}
          </span>
          {detail && (
            <details className="toast__detail">
              <summary>{t('common.details')}</summary>
              <span className="mono">{detail}</span>
            </details>
          )}
          {action && (
            // Read with its toast's words ("Undo Deleted “Bonk”"): two toasts can offer one action.
            <Button
              id={`toast-${id}-action`}
              size="sm"
              aria-labelledby={`toast-${id}-action toast-${id}-text`}
              onClick={() => {
                onDismiss(id);
                action.run();
              }}
            >
              {action.label}
            </Button>
          )}
        </div>
      ))}
    </div>
  );
}
