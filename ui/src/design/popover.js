// A popover's closing rules: a press outside `root`, Escape (then the focus goes back to `trigger`),
// and, with `transient`, a scroll, a resize or the window losing the focus.
import { useEffect } from 'react';
import { useLayer } from './layers.js';
import { useLatest } from '../shared/hooks.js';

/**
 * @typedef {'escape' | 'outside' | 'away'} CloseReason
 * @param {object} options
 * @param {boolean} options.open
 * @param {(reason: CloseReason) => void} options.onClose
 * @param {import('react').RefObject<HTMLElement | null>} options.root
 * @param {import('react').RefObject<HTMLElement | null>} [options.trigger]
 * @param {boolean} [options.transient]
 */
export function usePopover({ open, onClose, root, trigger, transient = false }) {
  const close = useLatest(onClose);
  useLayer(open, {
    onEscape: () => {
      close.current('escape');
      trigger?.current?.focus();
    },
  });
  useEffect(() => {
    if (!open) return undefined;
    const press = (/** @type {PointerEvent} */ e) => {
      if (!root.current?.contains(/** @type {Node | null} */ (e.target))) close.current('outside');
    };
    const away = () => close.current('away');
    window.addEventListener('pointerdown', press, true);
    if (transient) {
      window.addEventListener('scroll', away, true);
      window.addEventListener('resize', away);
      window.addEventListener('blur', away);
    }
    return () => {
      window.removeEventListener('pointerdown', press, true);
      window.removeEventListener('scroll', away, true);
      window.removeEventListener('resize', away);
      window.removeEventListener('blur', away);
    };
  }, [open, transient, root, close]);
}
