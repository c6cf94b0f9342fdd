// The grid of cards. Only the rows in view and a margin are mounted (gridWindow.js); the grid's
// padding stands in for the rest, so the view scrolls as if every card were there.
import { useStatusOf } from '../app/provider.jsx';
import { cardStatusOf, cardView, LibraryCard } from './LibraryCard.jsx';

/** @typedef {import('../app/records.js').Item} Item */

/**
 * @param {object} props
 * @param {import('react').RefObject<HTMLUListElement | null>} props.gridRef
 * @param {import('./gridWindow.js').GridWindow} props.win
 * @param {Item[]} props.visible
 * @param {Omit<import('./LibraryCard.jsx').CardShared, 'status'>} props.shared the rest of what the cards look at
 * @param {import('./LibraryCard.jsx').CardHandlers} props.handlers
 * @param {boolean} props.selectMode
 * @param {Set<string>} props.selected
 * @param {string | null} props.dragged
 * @param {import('./useReorder.js').DropTarget | null} props.target
 * @param {import('react').HTMLAttributes<HTMLUListElement>} props.gridHandlers
 */
export function BoardGrid({
  gridRef,
  win,
  visible,
  shared,
  handlers,
  selectMode,
  selected,
  dragged,
  target,
  gridHandlers,
}) {
  // Of the status, what the cards show: a play redraws the grid, and of its cards the one playing.
  const status = useStatusOf(cardStatusOf);
  const view = { ...shared, status };
  const classes = ['lib-grid'];
  if (selectMode) classes.push('lib-grid--selecting');
  const style = win.measured
    ? { gridAutoRows: `${win.rowHeight}px`, paddingTop: win.padTop, paddingBottom: `calc(1rem + ${win.padBottom}px)` }
    : undefined;
  return (
    <ul ref={gridRef} className={classes.join(' ')} style={style} {...gridHandlers}>
      {visible.slice(win.first, win.last).map((item) => {
        const cls = [];
        if (dragged === item.id) cls.push('is-dragged');
        if (target?.id === item.id) cls.push(target.after ? 'is-drop-after' : 'is-drop-before');
        return (
          <li key={item.id} data-card={item.id} className={cls.join(' ') || undefined}>
            <LibraryCard
              item={item}
              {...cardView(item, view)}
              {...handlers}
              selectMode={selectMode}
              selected={selected.has(item.id)}
            />
          </li>
        );
      })}
    </ul>
  );
}
