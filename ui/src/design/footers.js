// @ts-check
// The footers of the open dialogs, for the toast stack to keep clear of: an open dialog's buttons
// must stay pressable while a toast is up. A footer moves when its dialog changes size (it is
// centred) or ends its opening animation, and every such move is told to the listeners.
import { useLayoutEffect } from 'react';

/** @type {Set<HTMLElement>} */
const footers = new Set();
/** @type {Set<() => void>} */
const listeners = new Set();

const tell = () => listeners.forEach((fn) => fn());

/** @returns {HTMLElement[]} */
export const openFooters = () => [...footers];

/** @param {() => void} fn @returns {() => void} */
export function onFootersMoved(fn) {
  listeners.add(fn);
  return () => {
    listeners.delete(fn);
  };
}

// Registers the footer `ref` points at while it is in the page.
/** @param {import('react').RefObject<HTMLElement | null>} ref @param {boolean} present */
export function useFooter(ref, present) {
  useLayoutEffect(() => {
    const footer = ref.current;
    if (!present || !footer) return undefined;
    const box = footer.parentElement;
    footers.add(footer);
    tell();
    const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(tell) : null;
    if (box) resized?.observe(box);
    box?.addEventListener('animationend', tell);
    return () => {
      footers.delete(footer);
      resized?.disconnect();
      box?.removeEventListener('animationend', tell);
      tell();
    };
  }, [ref, present]);
}
