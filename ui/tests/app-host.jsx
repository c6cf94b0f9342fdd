// Screens under the real provider over the fake host: the host keeps a small library, settings
// and status, answers the provider's loads and saves from them, and takes any other handler.
import { AppProvider } from '../src/app/provider.jsx';
import { installFakeHost } from './fake-host.js';
import { render, settle } from './render.js';

export const BASE_SETTINGS = { language: 'en', onboarded: true, freesoundKey: '', giphyKey: '', audio: { stream: 'overlay', monitor: true } };

export async function mountApp(element, { items = [], settings = {}, status = {}, activity = [], handlers = {}, label } = {}) {
  const state = {
    items: [...items],
    settings: { ...BASE_SETTINGS, ...settings },
    status: { serverBase: 'http://127.0.0.1:1', overlayClients: 1, hotkeyErrors: {}, playing: [], ...status },
  };
  const host = installFakeHost({
    label,
    handlers: {
      get_library: () => state.items,
      get_settings: () => state.settings,
      get_status: () => state.status,
      get_activity: () => activity,
      save_settings: ({ settings: saved }) => {
        state.settings = saved;
        return { saved, hotkeyProblems: {} };
      },
      save_item: ({ item }) => {
        const i = state.items.findIndex((c) => c.id === item.id);
        state.items = i < 0 ? [...state.items, item] : state.items.map((c, j) => (j === i ? item : c));
        return { saved: item, hotkeyProblems: {} };
      },
      ...handlers,
    },
  });
  const view = await render(<AppProvider>{element}</AppProvider>);
  await settle();
  return {
    host,
    state,
    view,
    calls: (cmd) => host.calls.filter((c) => c.cmd === cmd),
  };
}

export const toastTexts = () => [...document.querySelectorAll('.toast__text')].map((e) => e.textContent);
