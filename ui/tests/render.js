// Renders React trees into jsdom and lets effects and promises settle. Every tree still mounted
// when a test ends is unmounted (tests/setup.js), so no effect, interval or pending render of one
// test outlives it or the file's environment. Trees get the window's parts, as in the app.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { drained } from './drained.js';
import { pendingFrames, runFrames } from './frames.js';

// Loaded at the first render, not with this file: the setup file imports it before a test's module
// mocks are in place, and the parts import every screen.
let parts = null;
const loadParts = async () => {
  if (!parts) {
    const [{ PartsProvider }, { WindowParts }] = await Promise.all([
      import('../src/app/parts.jsx'),
      import('../src/screens.jsx'),
    ]);
    parts = { PartsProvider, WindowParts };
  }
  return parts;
};
const withParts = (el) => createElement(parts.PartsProvider, { value: parts.WindowParts }, el);

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const mounted = new Set();

export async function render(element) {
  await loadParts();
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  const view = {
    host,
    rerender: (el) => act(async () => root.render(withParts(el))),
    unmount: async () => {
      if (!mounted.delete(view)) return;
      await act(async () => root.unmount());
      host.remove();
    },
  };
  mounted.add(view);
  await act(async () => root.render(withParts(element)));
  return view;
}

// Unmounts every tree a test left mounted, newest first.
export async function cleanup() {
  for (const view of [...mounted].reverse()) await view.unmount();
}

// Until the window is quiet: promises settle, React renders what they set (act waits for its own
// work), and the frames requested meanwhile run, again and again until none is asked for. A view
// that asks for a frame from every frame would never be quiet; that is a fault of its own.
export async function settle() {
  for (let round = 0; pendingFrames() > 0 || round === 0; round++) {
    if (round === 100) throw new Error('settle: every frame asks for another');
    await act(async () => {
      await drained();
      runFrames();
      await drained();
    });
  }
}

export const press = (el, key, init = {}) =>
  act(async () => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  });

export const click = (el) => act(async () => el.click());
