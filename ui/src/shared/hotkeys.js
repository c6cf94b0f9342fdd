import { isWindows } from '../i18n/index.js';

// A key press as an accelerator text, or null when it cannot be one.
/** @param {Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>} e */
export function shortcutFromKeyEvent(e, windows = isWindows) {
  if (['Meta', 'Control', 'Shift', 'Alt'].includes(e.key)) return null;
  const parts = [];
  if (windows ? e.ctrlKey : e.metaKey) parts.push('CmdOrCtrl');
  if (!windows && e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  const code = e.code;
  if (!code) return null;
  if (!parts.length && !/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return null;
  return [...parts, code].join('+');
}
