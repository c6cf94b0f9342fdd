// @ts-check
// Ctrl+Q in the main window quits, as the tray's Quit does, from a field too: no field has a use
// for it. A layout without Latin letters gives its own letter, so there the key's place tells;
// on a Latin layout the letter does (AZERTY's A sits where Q is on most keyboards).
/** @param {Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'repeat' | 'defaultPrevented'>} e */
export function quitsApp(e) {
  if (!e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || e.repeat || e.defaultPrevented) return false;
  return e.key.toLowerCase() === 'q' || (!/^[a-z]$/i.test(e.key) && e.code === 'KeyQ');
}
