// Renders React trees into jsdom and lets effects and promises settle. Every tree still mounted
// when a test ends is unmounted (tests/setup.js), so no effect, interval or pending render of one
// test outlives it or the file's environment. Trees get the window's parts, as in the app.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { runFrames } from './frames.js';

// Loaded at the first render, not with this file: the setup file imports it before a test's module
// mocks are in place, and the parts import every screen.
let parts = null;
const loadParts = async () => {
  if (!parts) {
    const [{ PartsProvider }, { WindowParts }] = await Promise.all([import('../src/app/parts.jsx'), import('../src/screens.jsx')]);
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

// Promises settle, then the frames requested meanwhile run, then what they started settles.
export const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  runFrames();
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

export const press = (el, key, init = {}) =>
  act(async () => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  });

export const click = (el) => act(async () => el.click());
