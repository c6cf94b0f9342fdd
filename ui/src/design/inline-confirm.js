// @ts-check
// A question asked in place of the button that asked it ("Delete?" Yes / No): the focus goes to
// the safe answer as it appears, Escape answers it, and the focus comes back to the asking button.
import { useEffect, useRef } from 'react';

/**
 * @param {boolean} asking
 * @param {() => void} cancel
 * @param {boolean} [busy] while the answer runs Escape does nothing
 */
export function useInlineConfirm(asking, cancel, busy = false) {
  const ask = useRef(/** @type {HTMLButtonElement | null} */ (null));
  const safe = useRef(/** @type {HTMLButtonElement | null} */ (null));
  const wasAsking = useRef(false);
  useEffect(() => {
    if (asking) safe.current?.focus();
    // Back to the button once the question went, unless the focus moved on meanwhile.
    else if (wasAsking.current && (!document.activeElement || document.activeElement === document.body))
      ask.current?.focus();
    wasAsking.current = asking;
  }, [asking]);
  const onKeyDown = (/** @type {import('react').KeyboardEvent} */ e) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    // Only the question closes: not the dialog or window around it.
    e.preventDefault();
    e.stopPropagation();
    if (!busy) cancel();
  };
  return { ask, safe, onKeyDown };
}
