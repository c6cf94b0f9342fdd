// The screens' read cache: one read per key however many ask, answers dropped when overtaken,
// failures reported once and read again by the next who asks, and events re-reading what is shown.
import { expect, test, vi } from 'vitest';
import { createCommandCache } from '../src/app/commands.js';

// Waits until `check` stops throwing: the cache's own promises decide when, not a count of turns.
const until = (check) => vi.waitFor(check, { interval: 1 });

// A command whose answers the test hands out in order.
function command() {
  const pending = [];
  const run = () => new Promise((resolve, reject) => pending.push({ resolve, reject }));
  return { run, pending };
}

test('one read per key; an answer overtaken by a newer read is dropped; reload resolves with the answer', async () => {
  const cache = createCommandCache(() => {});
  const c = command();
  const off = [cache.subscribe('k', () => {}), cache.subscribe('k', () => {})];
  cache.ensure('k', c.run);
  cache.ensure('k', c.run);
  await until(() => expect(c.pending).toHaveLength(1));
  const reloaded = cache.reload('k');
  await until(() => expect(c.pending).toHaveLength(2));
  c.pending[1].resolve('new');
  c.pending[0].resolve('old');
  expect(await reloaded).toBe('new');
  expect(cache.snapshot('k')).toEqual({ data: 'new', error: null, loading: false });
  off.forEach((f) => f());
  // Kept for the next one who asks: no new read.
  cache.subscribe('k', () => {});
  cache.ensure('k', c.run);
  expect(c.pending).toHaveLength(2);
});

test('a failure is reported once and read again by the next who asks', async () => {
  const reported = [];
  const cache = createCommandCache((f) => reported.push(f));
  const c = command();
  const off = cache.subscribe('k', () => {});
  cache.ensure('k', c.run);
  await until(() => expect(c.pending).toHaveLength(1));
  c.pending[0].reject('offline');
  await until(() => expect(reported).toEqual(['offline']));
  expect(cache.snapshot('k').error).toBe('offline');
  off();
  cache.subscribe('k', () => {});
  cache.ensure('k', c.run);
  await until(() => expect(c.pending).toHaveLength(2));
});

test('an event re-reads the answers shown and drops the hidden ones; live state is not kept once hidden', async () => {
  const cache = createCommandCache(() => {});
  const shown = command();
  const hidden = command();
  const live = command();
  cache.subscribe('shown', () => {});
  const offHidden = cache.subscribe('hidden', () => {});
  const offLive = cache.subscribe('live', () => {});
  cache.ensure('shown', shown.run, { events: ['library'] });
  cache.ensure('hidden', hidden.run, { events: ['library'] });
  cache.ensure('live', live.run, { keep: false });
  await until(() => expect([shown, hidden, live].map((c) => c.pending.length)).toEqual([1, 1, 1]));
  [shown, hidden, live].forEach((c) => c.pending[0].resolve(1));
  await until(() => expect(['shown', 'hidden', 'live'].map((k) => cache.snapshot(k).data)).toEqual([1, 1, 1]));
  offHidden();
  offLive();
  cache.invalidate('library');
  cache.invalidate('settings');
  await until(() => expect(shown.pending).toHaveLength(2));
  expect(hidden.pending).toHaveLength(1);
  for (const [key, c] of [
    ['hidden', hidden],
    ['live', live],
  ]) {
    cache.subscribe(key, () => {});
    cache.ensure(key, c.run);
    await until(() => expect(c.pending).toHaveLength(2));
  }
});
