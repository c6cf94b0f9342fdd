// Platform wording and shortcut display. Linux shares the Windows branch: Ctrl-based
// shortcuts joined by "+", and the ".win" texts of the translation tables.

function userAgent() {
  return typeof navigator === 'undefined' ? '' : navigator.userAgent || '';
}

export function detectMac(ua = userAgent()) {
  return /Macintosh|Mac OS X/.test(ua) && !/Windows|X11|Linux/.test(ua);
}

export const isMac = detectMac();
export const isWindows = !isMac;

// Linux keeps the Windows keys and wording, but its own sound setup and downloads.
export function detectLinux(ua = userAgent()) {
  return /Linux|X11/.test(ua) && !/Android|Windows/.test(ua) && !detectMac(ua);
}
export const isLinux = detectLinux();

// The key that makes a shortcut "primary": Ctrl here, ⌘ on a Mac.
/** @param {{ ctrlKey?: boolean, metaKey?: boolean }} event */
export function primaryModifier(event, windows = isWindows) {
  return windows ? !!event.ctrlKey : !!event.metaKey;
}

/** @type {Record<string, string>} */
const WINDOWS_PARTS = {
  cmdorctrl: 'Ctrl',
  commandorcontrol: 'Ctrl',
  super: 'Win',
  ctrl: 'Ctrl',
  control: 'Ctrl',
  shift: 'Shift',
  alt: 'Alt',
  period: '.',
  comma: ',',
  space: 'Space',
  escape: 'Esc',
};
/** @type {Record<string, string>} */
const MAC_PARTS = {
  cmdorctrl: '⌘',
  commandorcontrol: '⌘',
  cmd: '⌘',
  command: '⌘',
  super: '⌘',
  ctrl: '⌃',
  control: '⌃',
  shift: '⇧',
  alt: '⌥',
  option: '⌥',
  period: '.',
  comma: ',',
  space: 'Space',
  escape: 'Esc',
};

// "CmdOrCtrl+Shift+KeyA" -> "Ctrl+Shift+A" (or "⌘⇧A" on a Mac).
/** @param {string | null | undefined} accelerator */
export function formatHotkey(accelerator, windows = isWindows) {
  if (!accelerator) return '';
  const parts = windows ? WINDOWS_PARTS : MAC_PARTS;
  return String(accelerator)
    .split('+')
    .map((part) => {
      const known = parts[part.toLowerCase()];
      if (known !== undefined) return known;
      return part.replace(/^(Key|Digit)(?=.)/, '');
    })
    .join(windows ? '+' : '');
}
