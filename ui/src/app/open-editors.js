// @ts-check
import { useCallback, useRef } from 'react';

/** @typedef {import('./context-value.js').AppActions} AppActions */

// The cards whose editor is open: a play's problem is told there as mended there.
export function useEditorCards() {
  const editorCards = useRef(/** @type {Map<string, number>} */ (new Map()));
  /** @type {AppActions['editorOpened']} */
  const editorOpened = useCallback((id) => {
    const open = editorCards.current;
    open.set(id, (open.get(id) || 0) + 1);
    return () => {
      const left = (open.get(id) || 1) - 1;
      if (left) open.set(id, left);
      else open.delete(id);
    };
  }, []);
  return { editorCards, editorOpened };
}
