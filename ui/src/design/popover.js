// A popover's closing rules: a press outside `root`, Escape (then the focus goes back to `trigger`),
// and, with `transient`, a scroll, a resize or the window losing the focus.
import { useEffect } from 'react';
import { useLayer } from './layers.js';
import { useLatest } from '../shared/hooks.js';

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
    const press = (e) => {
      if (!root.current?.contains(e.target)) close.current('outside');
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
