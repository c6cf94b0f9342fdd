// The board's window-wide keys.
import { useEffect } from 'react';
import { useStableHandler } from '../shared/hooks.js';
import { isEditableTarget } from '../shared/dom.js';
import { isWindows } from '../i18n/index.js';

// One window listener for the board's lifetime: Escape and Ctrl+A in select mode, "/" to search,
// Ctrl+Z to undo the last delete while its toast offers it.
/**
 * @param {object} board
 * @param {unknown} board.editing the card open in the editor, if any: the keys are the editor's then
 * @param {import('./useSelection.js').Selection} board.selection
 * @param {import('react').RefObject<HTMLInputElement | null>} board.searchRef
 * @param {() => boolean} board.undoLast
 */
export function useBoardKeys({ editing, selection, searchRef, undoLast }) {
  const onKey = useStableHandler((/** @type {KeyboardEvent} */ e) => {
    if (editing || isEditableTarget(e.target)) return;
    const primary = isWindows ? e.ctrlKey && !e.metaKey : e.metaKey && !e.ctrlKey;
    if (primary && !e.altKey && !e.shiftKey && (e.code === 'KeyZ' || e.key.toLowerCase() === 'z')) {
      // Not behind an open dialog: the undo would change the board under its question.
      if (e.defaultPrevented || document.querySelector('[aria-modal="true"]')) return;
      if (undoLast()) e.preventDefault();
      return;
    }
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
