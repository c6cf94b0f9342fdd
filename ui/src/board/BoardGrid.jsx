// The grid of cards, one list item per visible card.
import { cardView, LibraryCard } from './LibraryCard.jsx';

export function BoardGrid({ gridRef, visible, shared, handlers, selectMode, selected, dragged, target, gridHandlers }) {
  const classes = ['lib-grid'];
  if (selectMode) classes.push('lib-grid--selecting');
  if (dragged) classes.push('lib-grid--dragging');
  return (
    <ul ref={gridRef} className={classes.join(' ')} {...gridHandlers}>
      {visible.map((item) => {
        const cls = [];
        if (dragged === item.id) cls.push('is-dragged');
        if (target?.id === item.id) cls.push(target.after ? 'is-drop-after' : 'is-drop-before');
        return (
          <li key={item.id} data-card={item.id} className={cls.join(' ') || undefined}>
            <LibraryCard item={item} {...cardView(item, shared)} {...handlers} selectMode={selectMode} selected={selected.has(item.id)} />
          </li>
        );
      })}
    </ul>
  );
}
