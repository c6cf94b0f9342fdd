// A port for a server a test starts, free on every address right now. It is picked on the
// wildcard address, not only on 127.0.0.1: the app's server may bind 0.0.0.0, which collides with
// a socket of that port on any address, a client's in TIME_WAIT included.
import net from 'node:net';

export const freePort = () =>
  new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '0.0.0.0', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
