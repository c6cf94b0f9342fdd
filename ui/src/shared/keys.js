// Keys as a real keyboard sends them, for every handler that moves the focus.

// Tab and Shift+Tab. Under X, WebKitGTK hands Shift+Tab (X's ISO_Left_Tab) over with the key
// "Unidentified": only its code and key code tell it, so a trap that read the key alone would let
// Shift+Tab leave every dialog.
/** @param {Pick<KeyboardEvent, 'key' | 'code' | 'keyCode'>} e */
export const isTabKey = (e) => e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9;
