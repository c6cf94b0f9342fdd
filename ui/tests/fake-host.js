// A stand-in for the desktop host's window.__quibbet: records calls, answers from a table of
// handlers, and delivers events to listeners the way the host does ({event, id, payload}).
export function installFakeHost({ label = 'main', handlers = {} } = {}) {
  const calls = [];
  // Subscriptions and commands in the order they were made.
  const log = [];
  const listeners = new Map();
  let nextId = 1;
  const host = {
    label,
    calls,
    log,
    handlers,
    invoke(cmd, args) {
      calls.push({ cmd, args });
      log.push({ cmd });
      const h = handlers[cmd];
      if (!h) return Promise.resolve(null);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    listen(event, handler) {
      log.push({ listen: event });
      const id = nextId++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      return Promise.resolve(() => listeners.get(event).delete(id));
    },
    emit(event, payload) {
      for (const [id, h] of [...(listeners.get(event) || [])]) h({ event, id, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };
  window.__quibbet = host;
  return host;
}
