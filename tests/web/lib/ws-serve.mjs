// The WebSocket servers of the loopback stand-ins: each on a port of its own, closed with every
// connection it holds.
import http from 'node:http';
import { WebSocketServer } from 'ws';

// Listens on 127.0.0.1, port 0; `accept` takes each connection.
export async function serveWs(accept) {
  const server = http.createServer((req, res) => res.writeHead(404).end());
  const wss = new WebSocketServer({ server });
  wss.on('connection', accept);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, wss, port: server.address().port };
}

// Ends the clients' sockets, the socket server and its HTTP server, with every connection it holds.
export async function closeWsServer(server, wss, sockets) {
  for (const ws of sockets) ws.terminate();
  await new Promise((resolve) => wss.close(() => resolve()));
  server.closeAllConnections();
  await new Promise((resolve) => server.close(() => resolve()));
}

// A stand-in whose clients reach it on `url`; `accept(ws)` of the subclass speaks its protocol.
export class WsStandIn {
  sockets = new Set();

  get url() {
    return `ws://127.0.0.1:${this.port}`;
  }

  async start() {
    const parts = await serveWs((ws) => {
      this.sockets.add(ws);
      ws.on('close', () => this.sockets.delete(ws));
      this.accept(ws);
    });
    Object.assign(this, parts);
    return this;
  }

  // Ends every client's socket and the server; resolves once all have closed.
  stop() {
    return closeWsServer(this.server, this.wss, this.sockets);
  }
}
