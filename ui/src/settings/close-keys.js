// @ts-check
// The settings window closes from the keyboard: Ctrl+W always (a field keeps what was typed), and
// Escape when nothing inside took it (a dialog, a popover, a capture or a typed text does).
import { useEffect } from 'react';
import { clock } from '../shared/clock.js';

const TEXT_INPUTS = ['text', 'search', 'url', 'email', 'password', 'number', 'tel'];

// A field whose typed text Escape would throw away keeps the key.
/** @param {EventTarget | null} target */
function takesEscape(target) {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target.tagName === 'TEXTAREA') return true;
  return target instanceof HTMLInputElement && TEXT_INPUTS.includes(target.type);
}

// Ctrl+W by the letter the layout types, or by the key's place when the layout types no Latin
// letter there (a Cyrillic layout's "ц").
/** @param {KeyboardEvent} e */
export function isCloseWindowKey(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return false;
  const key = e.key.toLowerCase();
  return key === 'w' || (!/^[a-z]$/.test(key) && e.code === 'KeyW');
}

/** @param {KeyboardEvent} e */
export function closesWindow(e) {
  if (e.defaultPrevented || e.repeat) return false;
  if (isCloseWindowKey(e)) return true;
  return e.key === 'Escape' && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey && !takesEscape(e.target);
}

// On the window, so the document's own listeners (the open dialogs' and popovers' Escape) and
// every control's handler have had the key first.
export function useCloseKeys() {
  useEffect(() => {
    const onKey = (/** @type {KeyboardEvent} */ e) => {
      if (!closesWindow(e)) return;
      e.preventDefault();
      // The focused field commits what it holds as it loses the focus, before the window goes.
      if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
      clock.setTimeout(() => window.close(), 0);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
