// Which of the board's cards are mounted: the grid rows inside the scrolling view plus a margin
// of rows on each side, worked out from the view's scroll position and the grid's measured size.
// The rows above and below are stood in for by the grid's padding, so the scroll height and the
// scrollbar stay those of the whole board.
import { useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useLatest } from '../shared/hooks.js';

export const MIN_COLUMN_PX = 150;
export const GAP_PX = 16;
export const MARGIN_ROWS = 2;
// Mounted before the grid has been laid out (or where nothing is: no size, no view).
export const UNMEASURED_CARDS = 60;
// The row height guessed from the column width until a card has been measured: the square
// picture plus name and badges.
const BELOW_PICTURE_PX = 80;

/** @param {number} v @param {number} lo @param {number} hi */
const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);

// count: cards in the grid; width: the grid's content width; viewTop: where the view's visible
// top is in the grid's own coordinates (negative while the grid starts lower down); viewHeight:
// the visible height; rowHeight: a row's height without the gap (0 = not measured yet).
/**
 * @typedef {object} GridWindow
 * @property {boolean} measured
 * @property {number} columns
 * @property {number} rowHeight
 * @property {number} first index of the first mounted card
 * @property {number} last index after the last mounted card
 * @property {number} padTop
 * @property {number} padBottom
 */
/**
 * @param {{ count: number, width: number, viewTop?: number, viewHeight?: number, rowHeight?: number, gap?: number, minColumn?: number, marginRows?: number }} layout
 * @returns {GridWindow}
 */
export function gridWindow({
  count,
  width,
  viewTop = 0,
  viewHeight = 0,
  rowHeight = 0,
  gap = GAP_PX,
  minColumn = MIN_COLUMN_PX,
  marginRows = MARGIN_ROWS,
}) {
  if (!(width > 0) || !(viewHeight > 0)) {
    return {
      measured: false,
      columns: 1,
      rowHeight: 0,
      first: 0,
      last: Math.min(count, UNMEASURED_CARDS),
      padTop: 0,
      padBottom: 0,
    };
  }
  const columns = Math.max(1, Math.floor((width + gap) / (minColumn + gap)));
  const columnWidth = (width - (columns - 1) * gap) / columns;
  const height = rowHeight > 0 ? rowHeight : Math.round(columnWidth + BELOW_PICTURE_PX);
  const pitch = height + gap;
  const rows = Math.ceil(count / columns);
  const firstRow = clamp(Math.floor(viewTop / pitch) - marginRows, 0, rows);
  const lastRow = clamp(Math.ceil((viewTop + viewHeight) / pitch) + marginRows, firstRow, rows);
  return {
    measured: true,
    columns,
    rowHeight: height,
    first: firstRow * columns,
    last: Math.min(count, lastRow * columns),
    padTop: firstRow * pitch,
    padBottom: (rows - lastRow) * pitch,
  };
}

/** @param {GridWindow} a @param {GridWindow} b */
const same = (a, b) => /** @type {(keyof GridWindow)[]} */ (Object.keys(a)).every((k) => a[k] === b[k]);

/** @param {Element} el @returns {HTMLElement | null} */
function scrollParent(el) {
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(p).overflowY)) return p;
  }
  return null;
}

// The mounted range of a grid of `count` cards whose list element is `gridRef`. The rows get the
// height of the tallest card measured so far at the current column width, so every row is the
// same height and a scroll position maps to rows exactly.
/**
 * @param {import('react').RefObject<HTMLElement | null>} gridRef @param {number} count
 * @returns {GridWindow & { reveal: (index: number) => void }}
 */
export function useGridWindow(gridRef, count) {
  const [win, setWin] = useState(() => gridWindow({ count, width: 0 }));
  const tallest = useRef({ width: 0, height: 0 });
  const scroller = useRef(/** @type {HTMLElement | null} */ (null));
  const attached = useRef(/** @type {{ grid: HTMLElement | null }} */ ({ grid: null }));
  const latest = useLatest({ count, win });

  const measure = () => {
    const grid = gridRef.current;
    if (!grid) return gridWindow({ count: latest.current.count, width: 0 });
    const view = scroller.current;
    const width = grid.clientWidth;
    if (tallest.current.width !== width) tallest.current = { width, height: 0 };
    for (const li of grid.children) {
      const card = /** @type {HTMLElement | null} */ (li.firstElementChild);
      tallest.current.height = Math.max(tallest.current.height, card?.offsetHeight || 0);
    }
    const viewRect = view ? view.getBoundingClientRect() : { top: 0 };
    return gridWindow({
      count: latest.current.count,
      width,
      viewTop: viewRect.top - grid.getBoundingClientRect().top,
      viewHeight: view ? view.clientHeight : window.innerHeight,
      rowHeight: tallest.current.height,
    });
  };
  const update = () => {
    const next = measure();
    if (!same(next, latest.current.win)) setWin(next);
  };
  const updateRef = useLatest(update);

  // Listens to the view the grid scrolls in (the window when there is none) and to size changes.
  const listening = useRef(/** @type {(() => void) | null} */ (null));
  /** @param {HTMLElement | null} grid @param {HTMLElement | null} view */
  const listen = (grid, view) => {
    listening.current?.();
    listening.current = null;
    if (!grid) return;
    const onChange = () => updateRef.current();
    const target = view || window;
    target.addEventListener('scroll', onChange, { passive: true });
    window.addEventListener('resize', onChange);
    const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(onChange);
    ro?.observe(grid);
    if (view) ro?.observe(view);
    listening.current = () => {
      target.removeEventListener('scroll', onChange);
      window.removeEventListener('resize', onChange);
      ro?.disconnect();
    };
  };

  // After every render: the cards may have changed height, the grid may have appeared or gone.
  useLayoutEffect(() => {
    const grid = gridRef.current;
    if (grid !== attached.current.grid) {
      scroller.current = grid ? scrollParent(grid) : null;
      attached.current = { grid };
      listen(grid, scroller.current);
    }
    updateRef.current();
  });
  useLayoutEffect(
    () => () => {
      listening.current?.();
      listening.current = null;
      attached.current = { grid: null };
    },
    [],
  );

  // Scrolls the view so that the card at `index` is inside it (nearest edge) and mounts it now.
  /** @param {number} index */
  const reveal = (index) => {
    const grid = gridRef.current;
    const view = scroller.current;
    const w = latest.current.win;
    if (!grid || !view || !w.measured) return;
    const pitch = w.rowHeight + GAP_PX;
    const rowTop =
      grid.getBoundingClientRect().top -
      view.getBoundingClientRect().top +
      view.scrollTop +
      Math.floor(index / w.columns) * pitch;
    if (rowTop < view.scrollTop) view.scrollTop = rowTop;
    else if (rowTop + w.rowHeight > view.scrollTop + view.clientHeight)
      view.scrollTop = rowTop + w.rowHeight - view.clientHeight;
    flushSync(() => updateRef.current());
  };

  return { ...win, reveal };
}
