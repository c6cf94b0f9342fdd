// Screens under the real provider over the fake host: the host keeps a small library, settings
// and status, answers the provider's loads and saves from them, and takes any other handler.
import { AppProvider } from '../src/app/provider.jsx';
import { installFakeHost } from './fake-host.js';
import { render, settle } from './render.js';
import { screen } from './roles.js';

export const BASE_SETTINGS = {
  language: 'en',
  onboarded: true,
  freesoundKey: '',
  giphyKey: '',
  audio: { stream: 'overlay', monitor: true },
};

// A tip session that holds the service's device credential: the provider counts as signed in.
export const SIGNED_IN_LIVE = { state: 'online', player: 'this', held: [], failed: [] };

export async function mountApp(
  element,
  { items = [], settings = {}, status = {}, activity = [], handlers = {}, label, signedIn = false } = {},
) {
  if (signedIn && !handlers.live_status) handlers = { ...handlers, live_status: () => SIGNED_IN_LIVE };
  const state = {
    items: [...items],
    settings: { ...BASE_SETTINGS, ...settings },
    status: { serverBase: 'http://127.0.0.1:1', overlayClients: 1, hotkeyErrors: {}, playing: [], ...status },
  };
  // A host the test installed with its own handlers gets the loads and saves it lacks.
  const host = window.__quibbet?.handlers ? window.__quibbet : installFakeHost({ label });
  const defaults = {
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
  };
  // The test's own handlers win over the defaults; a later mount on the same host brings its own.
  host.defaulted ??= new Set();
  for (const [cmd, run] of Object.entries(defaults)) {
    if (cmd in host.handlers && !host.defaulted.has(cmd)) continue;
    host.handlers[cmd] = run;
    host.defaulted.add(cmd);
  }
  Object.assign(host.handlers, handlers);
  const view = await render(<AppProvider>{element}</AppProvider>);
  await settle();
  return {
    host,
    state,
    view,
    calls: (cmd) => host.calls.filter((c) => c.cmd === cmd),
  };
}

const toasts = () =>
  screen.queryAllByRole('status', { name: 'Notifications' }).flatMap((region) => [...region.children]);

// What each toast says, as the notifications region holds them, its action button and the
// "Details" behind it left out.
export const toastTexts = () =>
  toasts().map((toast) => {
    const text = toast.cloneNode(true);
    for (const extra of text.querySelectorAll('button, details')) extra.remove();
    return text.textContent;
  });

// What each toast keeps behind "Details"; '' for none.
export const toastDetails = () => toasts().map((toast) => toast.querySelector('details > span')?.textContent ?? '');
