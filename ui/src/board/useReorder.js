// Reordering cards by pointer drag or Alt+arrow keys. The handlers sit on the grid itself, not
// on each card, so a drag survives its card's tile being unmounted while the view scrolls.
import { useRef, useState } from 'react';
import { moveOrder } from './visible.js';

export const DRAG_START_PX = 6;

const cardOf = (e) => e.target.closest?.('li[data-card]') ?? null;

// allowed: reordering is possible now; columns: the grid's column count; focusCard(id): gives
// the moved card's play button focus on the next frame.
export function useReorder({ items, visible, allowed, reorderItems, columns, focusCard }) {
  const [dragged, setDragged] = useState(null);
  const [target, setTarget] = useState(null);
  const drag = useRef(null);
  const swallowClick = useRef(false);

  const move = (item, to) => {
    const ids = moveOrder(items, visible, item.id, to);
    if (ids) reorderItems(ids);
  };

  const endDrag = (drop) => {
    const d = drag.current;
    if (d?.active) {
      // The click that ends a drag would play or select the card.
      swallowClick.current = true;
      if (drop && target) {
        const from = visible.findIndex((c) => c.id === d.id);
        let to = visible.findIndex((c) => c.id === target.id) + (target.after ? 1 : 0);
        if (from < to) to -= 1;
        if (visible[from]) move(visible[from], to);
      }
    }
    drag.current = null;
    setDragged(null);
    setTarget(null);
  };

  const gridHandlers = {
    onPointerDown: (e) => {
      const el = cardOf(e);
      if (e.button !== 0 || !allowed || !el) return;
      drag.current = { id: el.dataset.card, x: e.clientX, y: e.clientY, active: false };
    },
    onPointerMove: (e) => {
      const d = drag.current;
      if (!d) return;
      if (!d.active) {
        if (Math.hypot(e.clientX - d.x, e.clientY - d.y) < DRAG_START_PX) return;
        d.active = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        setDragged(d.id);
      }
      const el = document.elementFromPoint(e.clientX, e.clientY)?.closest?.('li[data-card]');
      const over = el && visible.find((c) => c.id === el.dataset.card);
      const me = visible.find((c) => c.id === d.id);
      if (!over || over.id === d.id || Boolean(over.favorite) !== Boolean(me?.favorite)) {
        setTarget(null);
        return;
      }
      const r = el.getBoundingClientRect();
      setTarget({ id: over.id, after: e.clientX > r.left + r.width / 2 });
    },
    onPointerUp: () => endDrag(true),
    onPointerCancel: () => endDrag(false),
    onClickCapture: (e) => {
      if (swallowClick.current) {
        swallowClick.current = false;
        e.preventDefault();
        e.stopPropagation();
      }
    },
    onKeyDown: (e) => {
      if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      const steps = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -columns(), ArrowDown: columns() };
      const step = steps[e.key];
      const el = cardOf(e);
      const item = el && visible.find((c) => c.id === el.dataset.card);
      if (step === undefined || !item) return;
      e.preventDefault();
      e.stopPropagation();
      if (!allowed) return;
      move(item, visible.indexOf(item) + step);
      focusCard(item.id);
    },
  };

  return { dragged, target, gridHandlers };
}
