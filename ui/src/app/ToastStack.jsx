// @ts-check
import { useLayoutEffect, useRef } from 'react';
import { formatHotkey, isWindows, useTranslate } from '../i18n/index.js';
import { onFootersMoved, openFooters } from '../design/footers.js';
import { Button } from '../design/Button.jsx';
import { toastElementId } from './toast-state.js';

// The board's undo key, as the toast that offers an undo shows it.
const UNDO_KEY = 'CmdOrCtrl+KeyZ';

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

// The polite live region in the corner: the toasts, oldest first. Each holds while the focus or the
// pointer is in it (`onHold`).
/**
 * @param {{
 *   toasts: import('./context-value.js').Toast[],
 *   onDismiss: (id: number) => void,
 *   onHold?: (id: number, by: 'focus' | 'pointer', on: boolean) => void,
 *   before?: import('react').ReactNode,
 * }} props
 */
export function ToastStack({ toasts, onDismiss, onHold, before }) {
  const t = useTranslate();
  const ref = useRef(/** @type {HTMLDivElement | null} */ (null));
  useClearOfFooters(ref, toasts, before);
  // A toast whose action stands in for a control that went with it takes the focus in the same
  // commit, not some frames later (a busy machine may draw it after any such wait ended).
  const focused = useRef(/** @type {Set<number>} */ (new Set()));
  useLayoutEffect(() => {
    for (const { id, takeFocus } of toasts) {
      if (!takeFocus || focused.current.has(id)) continue;
      focused.current.add(id);
      const at = document.activeElement;
      if (!at || at === document.body || !at.isConnected) document.getElementById(`toast-${id}-action`)?.focus();
    }
  }, [toasts]);
  return (
    <div ref={ref} className="toasts" role="status" aria-live="polite" aria-label={t('common.notifications')}>
      {before}
      {toasts.map(({ id, tone, text, action, detail, undo }) => (
        <div
          key={id}
          id={toastElementId(id)}
          className={`toast toast--${tone}${action ? ' toast--action' : ''}`}
          onFocus={() => onHold?.(id, 'focus', true)}
          onBlur={(e) => {
            if (!e.currentTarget.contains(/** @type {Node | null} */ (e.relatedTarget))) onHold?.(id, 'focus', false);
          }}
          onPointerEnter={() => onHold?.(id, 'pointer', true)}
          onPointerLeave={() => onHold?.(id, 'pointer', false)}
        >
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
            // An undo shows its key too, and tells it to a screen reader as the button's shortcut.
            <Button
              id={`toast-${id}-action`}
              size="sm"
              aria-labelledby={`toast-${id}-label toast-${id}-text`}
              aria-keyshortcuts={undo ? (isWindows ? 'Control+Z' : 'Meta+Z') : undefined}
              onClick={() => {
                onDismiss(id);
                action.run();
              }}
            >
              <span id={`toast-${id}-label`}>{action.label}</span>
              {undo && (
                <kbd className="toast__key" aria-hidden="true">
                  {formatHotkey(UNDO_KEY)}
                </kbd>
              )}
            </Button>
          )}
        </div>
      ))}
    </div>
  );
}
