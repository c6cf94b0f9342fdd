// Defines window.__quibbet in every page of the app's windows: invoke(cmd, args) answers with the
// command's result or rejects with its error value unchanged; listen(event, handler) resolves to a
// function that ends the subscription; label names the window.
(() => {
  const label = __QUIBBET_LABEL__;
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;
  let nextListener = 1;
  const post = (message) => window.webkit.messageHandlers.quibbet.postMessage(JSON.stringify(message));
  const api = {
    label,
    invoke(cmd, args) {
      return new Promise((resolve, reject) => {
        const id = nextCall++;
        pending.set(id, { resolve, reject });
        try {
          post({ id, cmd: String(cmd), args: args === undefined ? {} : args });
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    listen(event, handler) {
      const id = nextListener++;
      let byId = listeners.get(event);
      if (!byId) listeners.set(event, (byId = new Map()));
      byId.set(id, handler);
      return Promise.resolve(() => { byId.delete(id); });
    },
    __reply(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
    __event(event, payload) {
      const byId = listeners.get(event);
      if (!byId) return;
      for (const [id, handler] of [...byId]) {
        try { handler({ event, id, payload }); } catch (e) { console.error(e); }
      }
    },
    // A frame's events in one call, in the order they were emitted: [[event, payload], ...].
    __events(list) {
      for (const [event, payload] of list) api.__event(event, payload);
    },
  };
  Object.defineProperty(window, "__quibbet", { value: Object.freeze(api), writable: false, configurable: false });
})();
