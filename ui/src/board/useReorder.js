// Reordering cards by pointer drag or Alt+arrow keys. The handlers sit on the grid itself, not
// on each card, so a drag survives its card's tile being unmounted while the view scrolls.
import { useRef, useState } from 'react';
import { moveOrder } from './visible.js';

export const DRAG_START_PX = 6;

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {{ id: string, after: boolean }} DropTarget the card a drop lands beside, and on which side
 * @typedef {{ id: string, x: number, y: number, active: boolean }} Drag a press on a card; active once it moved far enough
 */

/** @param {import('react').SyntheticEvent} e */
const cardOf = (e) =>
  e.target instanceof Element ? /** @type {HTMLElement | null} */ (e.target.closest('li[data-card]')) : null;

// allowed: reordering is possible now; columns: the grid's column count; focusCard(id): gives
// the moved card's play button focus on the next frame.
/**
 * @param {object} options
 * @param {Item[]} options.items
 * @param {Item[]} options.visible
 * @param {boolean} options.allowed
 * @param {(ids: string[]) => unknown} options.reorderItems
 * @param {() => number} options.columns
 * @param {(id: string) => void} options.focusCard
 */
export function useReorder({ items, visible, allowed, reorderItems, columns, focusCard }) {
  const [dragged, setDragged] = useState(/** @type {string | null} */ (null));
  const [target, setTarget] = useState(/** @type {DropTarget | null} */ (null));
  const drag = useRef(/** @type {Drag | null} */ (null));
  const swallowClick = useRef(false);

  /** @param {Item} item @param {number} to */
  const move = (item, to) => {
    const ids = moveOrder(items, visible, item.id, to);
    if (ids) reorderItems(ids);
  };

  /** @param {boolean} drop */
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

  /** @typedef {import('react').PointerEvent<HTMLElement>} GridPointerEvent */
  const gridHandlers = {
    onPointerDown: (/** @type {GridPointerEvent} */ e) => {
      const el = cardOf(e);
      if (e.button !== 0 || !allowed || !el) return;
      drag.current = { id: el.dataset.card ?? '', x: e.clientX, y: e.clientY, active: false };
    },
    onPointerMove: (/** @type {GridPointerEvent} */ e) => {
      const d = drag.current;
      if (!d) return;
      if (!d.active) {
        if (Math.hypot(e.clientX - d.x, e.clientY - d.y) < DRAG_START_PX) return;
        d.active = true;
        e.currentTarget.setPointerCapture?.(e.pointerId);
        setDragged(d.id);
      }
      const el = /** @type {HTMLElement | null | undefined} */ (
        document.elementFromPoint(e.clientX, e.clientY)?.closest?.('li[data-card]')
      );
      const over = el && visible.find((c) => c.id === el.dataset.card);
      const me = visible.find((c) => c.id === d.id);
      if (!el || !over || over.id === d.id || Boolean(over.favorite) !== Boolean(me?.favorite)) {
        setTarget(null);
        return;
      }
      const r = el.getBoundingClientRect();
      setTarget({ id: over.id, after: e.clientX > r.left + r.width / 2 });
    },
    onPointerUp: () => endDrag(true),
    onPointerCancel: () => endDrag(false),
    onClickCapture: (/** @type {import('react').MouseEvent} */ e) => {
      if (swallowClick.current) {
        swallowClick.current = false;
        e.preventDefault();
        e.stopPropagation();
      }
    },
    onKeyDown: (/** @type {import('react').KeyboardEvent} */ e) => {
      if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
      /** @type {Record<string, number>} */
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
