// Resolves once every queued promise reaction has run, however long the chain: a message is
// delivered only after the microtask queue is empty.
export const drained = () =>
  new Promise((resolve) => {
    const { port1, port2 } = new MessageChannel();
    port1.onmessage = () => {
      port1.close();
      resolve();
    };
    port2.postMessage(null);
  });
