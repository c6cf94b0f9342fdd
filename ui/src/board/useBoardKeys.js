// The board's window-wide keys.
import { useEffect } from 'react';
import { useStableHandler } from '../shared/hooks.js';
import { isEditableTarget } from '../shared/dom.js';

// One window listener for the board's lifetime: Escape and Ctrl+A in select mode, "/" to search.
export function useBoardKeys({ editing, selection, searchRef }) {
  const onKey = useStableHandler((e) => {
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
