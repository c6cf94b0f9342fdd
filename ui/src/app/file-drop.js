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
  // A drag that started in this page (a picture or a link of its own) brings nothing to import.
  let inner = false;
  // A file manager's drag offers the files as a list of addresses, not always as "Files".
  const hasFiles = (/** @type {DragEvent} */ e) =>
    !inner && Array.from(e.dataTransfer?.types || []).some((type) => type === 'Files' || type === 'text/uri-list');
  /** @type {Record<'dragstart' | 'dragend' | 'dragenter' | 'dragover' | 'dragleave' | 'drop', (e: DragEvent) => void>} */
  const dom = {
    dragstart: () => {
      inner = true;
    },
    dragend: () => {
      inner = false;
    },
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
