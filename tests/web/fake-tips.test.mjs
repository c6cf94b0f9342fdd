// The tip-service stand-in's guards: the same request past the limit while nothing changes fails
// the test that made it, the same request after a change is a new one; a request that does not
// name the app's version is refused, as the service refuses it.
import assert from 'node:assert/strict';
import test from 'node:test';
import { WebSocket } from 'ws';
import { REPEAT_LIMIT, startFakeTips } from './lib/fake-tips.mjs';

const DEVICE = 'Device 00000000-0000-4000-8000-000000000000:abcdefghijklmnop';

test('the same request more than the limit is refused and fails the test; a change makes it new', async (t) => {
  const tips = await startFakeTips();
  t.after(() => tips.stop());
  const put = (settings) =>
    fetch(`${tips.base}/api/streamer/profile`, {
      method: 'PUT',
      headers: { authorization: DEVICE, 'x-quibbet-version': '0.4.1', 'content-type': 'application/json' },
      body: JSON.stringify({ settings }),
    });

  // Each of these changes the record: never a repeat.
  for (const language of ['de', 'en', 'de', 'en', 'de', 'en', 'de']) assert.equal((await put({ language })).status, 200);
  tips.assertNoRepeats();

  // The first sets the language again, the rest change nothing.
  for (let i = 0; i <= REPEAT_LIMIT; ++i) assert.equal((await put({ language: 'en' })).status, 200);
  tips.assertNoRepeats();
  assert.equal((await put({ language: 'en' })).status, 429);
  assert.throws(() => tips.assertNoRepeats(), /PUT \/api\/streamer\/profile \{"settings":\{"language":"en"\}\}/);
});

test('a request without the version header is refused, the socket too', async (t) => {
  const tips = await startFakeTips();
  t.after(() => tips.stop());
  const get = (headers) => fetch(`${tips.base}/api/streamer`, { headers });
  assert.equal((await get({ authorization: DEVICE, 'x-quibbet-version': '0.4.1' })).status, 200);
  const refused = await get({ authorization: DEVICE });
  assert.equal(refused.status, 400);
  assert.equal((await refused.json()).message, 'x-quibbet-version missing');
  assert.equal((await fetch(`${tips.base}/api/app/latest`)).status, 400);
  const socketStatus = (headers) =>
    new Promise((resolve) => {
      const ws = new WebSocket(`ws://127.0.0.1:${tips.port}/api/live`, { headers });
      ws.on('open', () => resolve(101) || ws.close());
      ws.on('unexpected-response', (_req, res) => resolve(res.statusCode));
    });
  assert.equal(await socketStatus({ authorization: DEVICE, 'x-quibbet-version': '0.4.1' }), 101);
  assert.equal(await socketStatus({ authorization: DEVICE }), 400);
});
