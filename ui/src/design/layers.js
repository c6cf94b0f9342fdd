// The open dialogs and popovers, topmost last. One document listener gives Escape (and Tab, for a
// dialog) to the topmost only, and still sees them when the focus fell to the page's body.
import { useEffect } from 'react';
import { useLatest } from '../shared/hooks.js';
import { isTabKey } from '../shared/keys.js';

/**
 * @typedef {{ onEscape?: () => void, trap?: import('react').RefObject<HTMLElement | null> }} LayerOptions
 * @type {Array<import('react').RefObject<LayerOptions>>}
 */
const open = [];

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

/** @param {ParentNode} node @returns {HTMLElement[]} */
export function focusables(node) {
  // The selector picks only HTML controls.
  return [.../** @type {NodeListOf<HTMLElement>} */ (node.querySelectorAll(FOCUSABLE))].filter(
    (e) => !e.closest('[inert], [hidden]') && (e.checkVisibility?.({ visibilityProperty: true }) ?? true),
  );
}

// Keeps Tab and Shift+Tab on the focusable controls of `node`, wrapping at either end.
/** @param {HTMLElement} node @param {KeyboardEvent} e */
function keepTab(node, e) {
  const list = focusables(node);
  if (!list.length) {
    e.preventDefault();
    node.focus();
    return;
  }
  const at = list.indexOf(/** @type {HTMLElement} */ (document.activeElement));
  let next = null;
  if (at < 0) next = e.shiftKey ? list[list.length - 1] : list[0];
  else if (!e.shiftKey && at === list.length - 1) next = list[0];
  else if (e.shiftKey && at === 0) next = list[list.length - 1];
  if (next) {
    e.preventDefault();
    next.focus();
  }
}

/** @param {KeyboardEvent} e */
function onKeyDown(e) {
  const top = open[open.length - 1];
  if (!top || e.defaultPrevented) return;
  const { onEscape, trap } = top.current;
  if (e.key === 'Escape' && onEscape) {
    e.preventDefault();
    e.stopPropagation();
    onEscape();
  } else if (isTabKey(e) && trap?.current) {
    keepTab(trap.current, e);
  }
}

// Registers a layer while `active`: `onEscape` closes it, and `trap` (a ref to a node) keeps Tab inside.
// The listener is on the document, after React's own, so a control that handled a key itself (it
// called preventDefault, as a hotkey capture field does with Escape) keeps it.
/** @param {boolean} active @param {LayerOptions} [options] */
export function useLayer(active, { onEscape, trap } = {}) {
  const entry = useLatest({ onEscape, trap });
  useEffect(() => {
    if (!active) return undefined;
    const me = entry;
    open.push(me);
    if (open.length === 1) document.addEventListener('keydown', onKeyDown);
    return () => {
      const i = open.indexOf(me);
      if (i >= 0) open.splice(i, 1);
      if (!open.length) document.removeEventListener('keydown', onKeyDown);
    };
  }, [active, entry]);
}
