// @ts-check
import { listen } from './bridge.js';

/** @typedef {import('./bridge.js').Subscription} Subscription */

// File drops on this window: handler({type: "enter" | "over" | "leave" | "drop", paths}).
// The page sees the drag itself; the host hands over the dropped files' paths, which the page's
// own drop event does not carry.
/**
 * @typedef {{ type: 'enter' | 'over' | 'leave' | 'drop', paths: string[] }} DragDropEvent
 * @param {(event: DragDropEvent) => void} handler
 * @returns {Subscription}
 */
export function onDragDrop(handler) {
  let depth = 0;
  const hasFiles = (/** @type {DragEvent} */ e) => Array.from(e.dataTransfer?.types || []).includes('Files');
  /** @type {Record<'dragenter' | 'dragover' | 'dragleave' | 'drop', (e: DragEvent) => void>} */
  const dom = {
    dragenter: (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      depth += 1;
      handler({ type: 'enter', paths: [] });
    },
    dragover: (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      handler({ type: 'over', paths: [] });
    },
    dragleave: (e) => {
      if (!hasFiles(e)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) handler({ type: 'leave', paths: [] });
    },
    drop: (e) => {
      if (!hasFiles(e)) return;
      e.preventDefault();
      depth = 0;
      handler({ type: 'leave', paths: [] });
    },
  };
  const entries = /** @type {Array<[keyof typeof dom, (e: DragEvent) => void]>} */ (Object.entries(dom));
  for (const [name, fn] of entries) window.addEventListener(name, fn);
  const removeDom = () => {
    for (const [name, fn] of entries) window.removeEventListener(name, fn);
  };
  return listen('drag-drop', (p) => handler({ type: 'drop', paths: Array.isArray(p?.paths) ? p.paths : [] })).then(
    (stop) => () => {
      removeDom();
      stop();
    },
    (e) => {
      removeDom();
      throw e;
    },
  );
}
