// Select mode and the selected cards. Only the cards visible now count: the bar's number and
// every bulk action use the visible selection, in visible order.
import { useEffect, useMemo, useState } from 'react';
import { clickSelection } from './visible.js';
import { useLatest } from '../shared/hooks.js';

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {object} Selection
 * @property {boolean} selectMode
 * @property {Set<string>} selected ids, some perhaps not visible now
 * @property {Item[]} visibleSelection
 * @property {() => void} leave
 * @property {() => void} toggleMode
 * @property {() => void} selectAll
 * @property {(item: Item, shift: boolean) => void} click
 * @property {(item: Item) => void} add
 */

/** @param {Item[]} visible @returns {Selection} */
export function useSelection(visible) {
  const [selectMode, setSelectMode] = useState(false);
  const [selected, setSelected] = useState(() => /** @type {Set<string>} */ (new Set()));
  const [anchor, setAnchor] = useState(/** @type {string | null} */ (null));
  const visibleSelection = useMemo(() => visible.filter((c) => selected.has(c.id)), [visible, selected]);
  // The window key listener and the stable card handlers read the newest list through this.
  const latest = useLatest(visible);

  useEffect(() => {
    document.body.classList.toggle('has-selectbar', selectMode);
    return () => document.body.classList.remove('has-selectbar');
  }, [selectMode]);

  const leave = () => {
    setSelectMode(false);
    setSelected(new Set());
    setAnchor(null);
  };

  return {
    selectMode,
    selected,
    visibleSelection,
    leave,
    toggleMode: () => (selectMode ? leave() : setSelectMode(true)),
    selectAll: () => setSelected(new Set(latest.current.map((c) => c.id))),
    // A click on a card in select mode; Shift extends from the anchor.
    click: (item, shift) => {
      const next = clickSelection(selected, latest.current, anchor, item.id, shift);
      setSelected(next.selected);
      setAnchor(next.anchor);
    },
    // The card menu's Select: enters select mode with the card, or adds it to the visible selection.
    add: (item) => {
      if (selectMode)
        setSelected((s) => new Set([...latest.current.filter((c) => s.has(c.id)).map((c) => c.id), item.id]));
      else {
        setSelectMode(true);
        setSelected(new Set([item.id]));
      }
      setAnchor(item.id);
    },
  };
}
