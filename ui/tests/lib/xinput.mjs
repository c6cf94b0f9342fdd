// Real X input for the app's windows: keys and pointer presses through xdotool, on the display
// the app runs on, and the windows that display maps.
import { execFileSync, spawnSync } from 'node:child_process';
import { limit, until } from './app.mjs';

// Each X call is bounded: a display that stops answering fails the call by name, instead of holding
// this whole process (and its watchdog) until the runner's backstop.
const X_CALL_MS = 10_000;
const bounded = () => ({ timeout: Number(limit(X_CALL_MS)), killSignal: 'SIGKILL' });

export const haveXdotool = spawnSync('sh', ['-c', 'command -v xdotool && command -v xwininfo']).status === 0;

const xdotool = (app, ...args) =>
  execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: app.env.DISPLAY }, ...bounded() })
    .toString()
    .trim();

// The X window named exactly `name` (the title bar's text), or null.
export function windowNamed(app, name) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', `^${name}$`], {
    env: { ...process.env, DISPLAY: app.env.DISPLAY },
    ...bounded(),
  });
  if (r.error) throw new Error(`xdotool search for the window ${name}: ${r.error.message}`);
  return r.status === 0 ? r.stdout.toString().trim().split('\n')[0] : null;
}

// Gives the keyboard to a window, as a click on its title bar would.
export function focusWindow(app, id) {
  xdotool(app, 'windowfocus', '--sync', id);
}

// Key presses, each a name xdotool knows ("Tab", "shift+Tab", "ctrl+w", "Escape"), to the focused window.
export function keys(app, ...names) {
  xdotool(app, 'key', '--clearmodifiers', ...names);
}

// A right-button click at a point of a window's own area.
export function rightClick(app, id, x, y) {
  xdotool(app, 'mousemove', '--window', id, String(Math.round(x)), String(Math.round(y)), 'click', '3');
}

// The windows mapped on the display now, by id: a menu of its own is one more.
export function mappedWindows(app) {
  const tree = execFileSync('xwininfo', ['-root', '-children'], {
    env: { ...process.env, DISPLAY: app.env.DISPLAY },
    ...bounded(),
  }).toString();
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+)/gm)].map((m) => m[1]);
  return ids.filter((id) => {
    const info = spawnSync('xwininfo', ['-id', id], {
      env: { ...process.env, DISPLAY: app.env.DISPLAY },
      ...bounded(),
    });
    if (info.error) throw new Error(`xwininfo -id ${id}: ${info.error.message}`);
    return info.status === 0 && /Map State: IsViewable/.test(info.stdout.toString());
  });
}

// Text typed key by key into the focused field.
export function typeText(app, text) {
  xdotool(app, 'type', '--delay', '20', text);
}

// The X window that has the keyboard now.
export function focusedWindow(app) {
  return xdotool(app, 'getwindowfocus', '-f');
}

// The page counts the keys it has been handed (their release, modifiers aside), so a test looks
// only once the page has had each press: the X server hands keys on without waiting.
const COUNTED = `if (window.__keysHandled === undefined) {
    window.__keysHandled = 0;
    addEventListener('keyup', (e) => { if (!['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) window.__keysHandled += 1; }, true);
  }
  return window.__keysHandled;`;

// Presses keys in the focused window and waits until its page has handled them.
export async function press(app, ...names) {
  const before = await app.exec(COUNTED);
  keys(app, ...names);
  await until(`the page to handle ${names.join(' ')}`, async () => (await app.exec(COUNTED)) >= before + names.length);
}

// Types text into the focused field and waits until the page has had every key.
export async function typeKeys(app, text) {
  const before = await app.exec(COUNTED);
  typeText(app, text);
  await until(`the page to handle “${text}”`, async () => (await app.exec(COUNTED)) >= before + [...text].length);
}
