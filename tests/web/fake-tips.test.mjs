// The tip-service stand-in's guards: the same request past the limit while nothing changes fails
// the test that made it, the same request after a change is a new one; a request that does not
// name the app's version is refused, as the service refuses it; the streamer record it sends is
// the one the app's key table reads, field for field.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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

// Read by the app's own reader (the records tool, through the streamer record's key table) and
// written again, the stand-in's record comes back as it went: no field the app does not know, none
// it needs missing, every word one it reads.
test("the stand-in's streamer record is the one the app's key table reads", async (t) => {
  const tips = await startFakeTips();
  t.after(() => tips.stop());
  tips.setMenu([
    { id: 'm1', kind: 'meme', name: 'Horn', emoji: '📯', thumb: null, price: 300, enabled: true },
    { id: 't1', kind: 'text', name: 'Shout', emoji: null, thumb: null, price: 500, style: 'banner', tts: true },
  ]);
  const record = tips.streamer();
  const written = execFileSync(process.env.QUIBBET_RECORDS_TOOL, ['streamer', 'text'], {
    input: JSON.stringify(record),
    encoding: 'utf8',
  });
  assert.deepEqual(JSON.parse(written), record);
});

// The failures the screens are tried against, as the service words them: a skipped entry, a
// conflict, a price below the floor with that floor, and any failure asked for once.
test('the stand-in skips entries, refuses low prices with the floor, and fails a call when told', async (t) => {
  const tips = await startFakeTips();
  t.after(() => tips.stop());
  tips.setMenu([
    { id: 'm1', kind: 'meme', name: 'Horn', emoji: null, thumb: null, price: 300, enabled: true },
    { id: 'm2', kind: 'meme', name: 'Boo', emoji: null, thumb: null, price: 300, enabled: true },
  ]);
  const patch = async (ops, settings = null) => {
    const res = await fetch(`${tips.base}/api/streamer/menu`, {
      method: 'PATCH',
      headers: { authorization: DEVICE, 'x-quibbet-version': '0.4.1', 'content-type': 'application/json' },
      body: JSON.stringify({ ops, settings }),
    });
    return { status: res.status, body: await res.json() };
  };
  const off = (id) => ({ op: 'patch', id, set: { enabled: false } });

  tips.skipNext(['m2']);
  const skipped = await patch([off('m1'), off('m2')]);
  assert.equal(skipped.status, 200);
  assert.deepEqual(skipped.body.skipped, ['m2']);
  assert.deepEqual(tips.menu.map((m) => m.enabled), [false, true]);
  assert.deepEqual((await patch([off('m2')])).body.skipped, []);

  tips.priceFloor = 500;
  const low = await patch([{ op: 'patch', id: 'm1', set: { price: 450 } }]);
  assert.deepEqual(low, { status: 422, body: { error: { code: 'bad_price', message: 'Prices start at 500', floor: 500 } } });
  assert.equal(tips.menu[0].price, 300);
  tips.ttsFloor = 100;
  assert.equal((await patch([], { ttsPrice: 50 })).body.error.code, 'bad_tts_price');

  tips.failNext('PATCH /api/streamer/menu', tips.constructor.conflict());
  tips.failNext('PATCH /api/streamer/menu', { status: 500, body: { error: { code: 'internal', message: 'Menu store unavailable' } } });
  assert.equal((await patch([off('m1')])).body.error.code, 'menu_conflict');
  assert.equal((await patch([off('m1')])).status, 500);
  assert.equal((await patch([off('m1')])).status, 200);
});
