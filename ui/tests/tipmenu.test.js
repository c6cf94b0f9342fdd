import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setClock } from '../src/shared/clock.js';
import { installManualClock } from './manual-clock.js';
import { MenuBatcher, draftKey } from '../src/viewers/tipmenu/batcher.js';

// Written out, not built with draftKey: a draft is found again only under the key it was left under.
const KEY = 'trune.menu-draft.v1:ann@example.com:EUR';
const streamer = () => ({
  menu: { version: 3, items: [{ id: 'a', kind: 'meme', name: 'Horn', price: 300, enabled: true }] },
  settings: { ttsPrice: 200 },
});

function open(send, key = KEY) {
  return new MenuBatcher({
    key,
    streamer: streamer(),
    send,
    adopt: () => null,
    errorText: (e) => e.message || e.code,
    defaultTts: 200,
  });
}

let time;
beforeEach(() => {
  localStorage.clear();
  time = installManualClock();
});
afterEach(() => setClock());

describe('tip menu batches', () => {
  test('typing a price sends one patch 500 ms after the last key', async () => {
    const send = vi.fn(async () => ({ version: 4 }));
    const m = open(send);
    await time.advance(0);
    for (const p of [4, 45, 450]) {
      m.setRowField('a', 'price', p, p >= 200);
      await time.advance(300);
    }
    expect(send).not.toHaveBeenCalled();
    await time.advance(200);
    expect(send.mock.calls).toEqual([[[{ op: 'patch', id: 'a', set: { price: 450 } }], null]]);
    expect(m.saveState).toBe('saved');
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  test('a price below the floor is never sent and returns to the service value on blur', async () => {
    const send = vi.fn(async () => ({}));
    const m = open(send);
    m.focus('a:price');
    m.setRowField('a', 'price', 50, false);
    m.blur('a:price');
    await time.advance(1000);
    expect(send).not.toHaveBeenCalled();
    expect(m.rows[0].price).toBe(300);
  });

  // The service keeps a price of its own (it rounds, or another screen set one): a field that still
  // has the focus keeps the typed value, but sends it only once.
  test('a price the service answers with another value goes out once while its field keeps the focus', async () => {
    let version = 3;
    // A few answers at most: a batcher that sends again on each would otherwise never stop.
    const send = vi.fn(() =>
      send.mock.calls.length > 3
        ? new Promise(() => {})
        : Promise.resolve({
            version: ++version,
            items: [{ id: 'a', kind: 'meme', name: 'Horn', price: 450, enabled: true }],
          }),
    );
    const m = new MenuBatcher({
      key: KEY,
      streamer: streamer(),
      send,
      adopt: (answer) => {
        m.merge({ ...streamer(), menu: { version: answer.version, items: answer.items } });
        return null;
      },
      errorText: (e) => e.message || e.code,
      defaultTts: 200,
    });
    m.focus('a:price');
    m.setRowField('a', 'price', 440, true);
    for (let i = 0; i < 5; i++) await time.advance(1000);
    expect(send.mock.calls).toEqual([[[{ op: 'patch', id: 'a', set: { price: 440 } }], null]]);
    expect(m.rows[0].price).toBe(440);
    m.blur('a:price');
    m.merge({
      ...streamer(),
      menu: { version: 9, items: [{ id: 'a', kind: 'meme', name: 'Horn', price: 450, enabled: true }] },
    });
    expect(m.rows[0].price).toBe(450);
    expect(send).toHaveBeenCalledTimes(1);
  });

  test('an edit left unsent is kept as a draft and goes out on the next open', async () => {
    const first = open(vi.fn(() => new Promise(() => {})));
    first.setRowField('a', 'name', 'Air horn', true);
    first.close();
    const send = vi.fn(async () => ({}));
    const second = open(send);
    expect(second.rows[0].name).toBe('Air horn');
    await time.advance(0);
    expect(send.mock.calls).toEqual([[[{ op: 'patch', id: 'a', set: { name: 'Air horn' } }], null]]);
  });

  // Its prices are in the old currency: a menu in another one must not take them, and the
  // draft waits for its own.
  test('a draft left in one currency is not sent to the menu in another', async () => {
    const first = open(
      vi.fn(() => new Promise(() => {})),
      draftKey('ann@example.com', 'EUR'),
    );
    first.setRowField('a', 'price', 450, true);
    first.close();
    const send = vi.fn(async () => ({}));
    const dollars = open(send, draftKey('ann@example.com', 'USD'));
    await time.advance(1000);
    expect(dollars.rows[0].price).toBe(300);
    expect(send).not.toHaveBeenCalled();
    expect(open(vi.fn(() => new Promise(() => {}))).rows[0].price).toBe(450);
  });

  test('a retry-worthy failure keeps the batch; a refusal gives the values up with a field error', async () => {
    let fail = { code: 'network', message: '' };
    const send = vi.fn(async () => {
      if (fail) throw fail;
      return {};
    });
    const m = open(send);
    m.setRowField('a', 'enabled', false);
    await time.advance(0);
    expect(m.saveState).toBe('failed');
    expect(JSON.parse(localStorage.getItem(KEY)).ops).toHaveLength(1);
    fail = { code: 'bad_tts_price', message: 'too low' };
    m.setTtsPrice(150, true);
    await time.advance(500);
    expect(send.mock.calls.at(-1)).toEqual([[{ op: 'patch', id: 'a', set: { enabled: false } }], { ttsPrice: 150 }]);
    expect(m.errors.get('settings:ttsPrice')).toBe('too low');
    expect(m.ttsPrice).toBe(200);
    expect(m.saveState).toBe('idle');
  });

  test('an unreadable draft counts as none', () => {
    localStorage.setItem(KEY, '{not json');
    const m = open(vi.fn());
    expect(m.rows.map((r) => r.name)).toEqual(['Horn']);
  });
});
