// The board's window-wide keys.
import { useEffect } from 'react';
import { useStableHandler } from '../shared/hooks.js';
import { isEditableTarget } from '../shared/dom.js';

// One window listener for the board's lifetime: Escape and Ctrl+A in select mode, "/" to search.
/**
 * @param {object} board
 * @param {unknown} board.editing the card open in the editor, if any: the keys are the editor's then
 * @param {import('./useSelection.js').Selection} board.selection
 * @param {import('react').RefObject<HTMLInputElement | null>} board.searchRef
 */
export function useBoardKeys({ editing, selection, searchRef }) {
  const onKey = useStableHandler((/** @type {KeyboardEvent} */ e) => {
    if (editing || isEditableTarget(e.target)) return;
    if (selection.selectMode && e.key === 'Escape') {
      e.preventDefault();
      selection.leave();
      return;
    }
    if (selection.selectMode && (e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'a') {
      e.preventDefault();
      selection.selectAll();
      return;
    }
    if (e.key === '/' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.defaultPrevented) {
      e.preventDefault();
      searchRef.current?.focus();
    }
  });
  useEffect(() => {
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onKey]);
}
