// The board's window-wide inputs: its keys and files dragged onto the window.
import { useEffect, useState } from 'react';
import { useActions } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { onDragDrop, unlistenLater } from '../app/bridge.js';
import { importFilePaths } from '../app/import.js';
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

// Whether the drop overlay shows. Dropped files become cards; while the editor is open every
// drag event only hides the overlay.
export function useFileDrop(editing) {
  const actions = useActions();
  const t = useTranslate();
  const [shown, setShown] = useState(false);
  const onEvent = useStableHandler((ev) => {
    if (editing) setShown(false);
    else if (ev.type === 'enter' || ev.type === 'over') setShown(true);
    else if (ev.type === 'leave') setShown(false);
    else if (ev.type === 'drop') {
      setShown(false);
      importFilePaths({ ...actions, t }, ev.paths);
    }
  });
  useEffect(() => {
    const sub = onDragDrop(onEvent);
    return () => unlistenLater(sub);
  }, [onEvent]);
  return shown;
}
