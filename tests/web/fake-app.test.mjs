// The overlay server's stand-in holds a page to the server's message limit: a message of the
// limit is read, one byte more ends the socket with "message too big" (1009).
import assert from 'node:assert/strict';
import test from 'node:test';
import { WebSocket } from 'ws';
import { SOCKET_MESSAGE_BYTES, startFakeApp } from './lib/fake-app.mjs';
import { pollUntil } from './lib/time.mjs';

test("a page's message past the server's limit ends its socket", async (t) => {
  const app = await startFakeApp();
  t.after(() => app.stop());
  const ws = new WebSocket(`ws://127.0.0.1:${app.port}/ws`);
  let code = null;
  ws.on('close', (c) => (code = c));
  await new Promise((resolve) => ws.on('open', resolve));
  const message = (bytes) => JSON.stringify({ type: 'hello', pad: 'x'.repeat(bytes - 25) });
  assert.equal(message(SOCKET_MESSAGE_BYTES).length, SOCKET_MESSAGE_BYTES);
  ws.send(message(SOCKET_MESSAGE_BYTES));
  await app.waitFor((rs) => rs.some((r) => r.msg.type === 'hello'));
  ws.send(message(SOCKET_MESSAGE_BYTES + 1));
  assert.equal(await pollUntil('the socket to end', () => code), 1009);
  assert.equal(app.replies.length, 1);
});
