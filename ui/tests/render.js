// Renders React trees into jsdom and lets effects and promises settle.
import { act } from 'react';
import { createRoot } from 'react-dom/client';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

export async function render(element) {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  await act(async () => root.render(element));
  return {
    host,
    rerender: (el) => act(async () => root.render(el)),
    unmount: async () => {
      await act(async () => root.unmount());
      host.remove();
    },
  };
}

export const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

export const press = (el, key, init = {}) =>
  act(async () => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
  });

export const click = (el) => act(async () => el.click());
