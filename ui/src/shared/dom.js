import { clock } from './clock.js';

// Keys typed into a field belong to the field, not to the page's shortcuts.
/** @param {any} target  an event's target: an element, the document or the window */
export function isEditableTarget(target) {
  if (!target) return false;
  if (target.isContentEditable) return true;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

// Gives the focus to the element `find` returns once it is drawn, when the focus was lost
// meanwhile (to the page's body, or to a toast that is going away) or still rests on `from` (the
// control whose key asked for it), but not when the user moved it on; gives up after `frames` frames.
/** @param {() => HTMLElement | null | undefined} find @param {number} [frames] @param {Element | null} [from] */
export function focusWhenShown(find, frames = 30, from = null) {
  const lost = () => {
    const at = document.activeElement;
    return !at || at === document.body || !at.isConnected || Boolean(at.closest('.toast')) || (!!from && at === from);
  };
  const attempt = (/** @type {number} */ left) => {
    if (!lost()) return;
    const target = find();
    if (target) target.focus();
    else if (left > 0) clock.frame(() => attempt(left - 1));
  };
  clock.frame(() => attempt(frames));
}
