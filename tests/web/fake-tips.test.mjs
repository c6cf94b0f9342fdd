// The tip-service stand-in's guard against request loops: the same request past the limit while
// nothing changes fails the test that made it; the same request after a change is a new one.
import assert from 'node:assert/strict';
import test from 'node:test';
import { REPEAT_LIMIT, startFakeTips } from './lib/fake-tips.mjs';

const DEVICE = 'Device 00000000-0000-4000-8000-000000000000:abcdefghijklmnop';

test('the same request more than the limit is refused and fails the test; a change makes it new', async (t) => {
  const tips = await startFakeTips();
  t.after(() => tips.stop());
  const put = (settings) =>
    fetch(`${tips.base}/api/streamer/profile`, {
      method: 'PUT',
      headers: { authorization: DEVICE, 'content-type': 'application/json' },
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
