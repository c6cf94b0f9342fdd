// @ts-check
import { useCallback, useState } from 'react';
import * as bridge from './bridge.js';

/** @typedef {import('./context-value.js').AppActions} AppActions */

// The screen the main window shows, each change counted as a view opened.
export function useView() {
  const [view, setView] = useState('memes');
  /** @type {AppActions['go']} */
  const go = useCallback((next) => {
    setView(next);
    bridge.track('view.opened', { view: next });
  }, []);
  return { view, go };
}
