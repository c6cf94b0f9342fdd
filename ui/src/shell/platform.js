// Linux takes the Windows wording and keys (Ctrl, not ⌘); only a Mac is told apart. WebKitGTK's
// user agent names a Mac even on Linux, so the platform string decides.
export function isMac() {
  const nav = globalThis.navigator || {};
  return /^Mac/i.test(nav.userAgentData?.platform || nav.platform || '');
}
