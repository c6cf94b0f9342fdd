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
    // The refused price stays as typed, marked, until its field is left.
    expect(m.ttsPrice).toBe(150);
    m.blur('settings:ttsPrice');
    expect(m.ttsPrice).toBe(200);
    expect(m.errors.get('settings:ttsPrice')).toBe('too low');
    expect(m.saveState).toBe('idle');
  });

  // What the back end hands on for a server's failure ("server", its sentence kept for Details), a
  // conflict and a bare status: the typed price is kept, shown, and sent again.
  test.each([
    [{ code: 'server', message: 'Menu store unavailable (shard 3)' }],
    [{ code: 'menu_conflict', message: 'The menu changed' }],
    [{ code: 'http_429', message: '' }],
  ])('a price typed before a failure worth retrying (%o) is kept and sent again', async (failure) => {
    let fail = failure;
    const send = vi.fn(async () => {
      if (fail) throw fail;
      return { version: 4 };
    });
    const m = open(send);
    m.focus('a:price');
    m.setRowField('a', 'price', 375, true);
    m.blur('a:price');
    await time.advance(0);
    expect(m.saveState).toBe('failed');
    expect(m.errors.size).toBe(0);
    // A newer record read meanwhile does not put the service's price back.
    m.merge(streamer());
    expect(m.rows[0].price).toBe(375);
    fail = null;
    m.retry();
    await time.advance(0);
    expect(send.mock.calls.at(-1)).toEqual([[{ op: 'patch', id: 'a', set: { price: 375 } }], null]);
    expect(m.saveState).toBe('saved');
  });

  // Nobody presses "Try again": the batch goes again by itself, each wait twice the one before,
  // up to a minute, and stops once saved.
  test('a batch the service failed to save is sent again by itself with a bounded backoff until saved', async () => {
    let fails = 7;
    const at = [];
    const send = vi.fn(async () => {
      at.push(time.now());
      if (fails-- > 0) throw { code: 'server', message: 'Menu store unavailable' };
      return { version: 4 };
    });
    const m = open(send);
    m.setRowField('a', 'price', 375, true);
    await time.advance(500);
    expect(m.saveState).toBe('failed');
    await time.advance(30 * 60000);
    expect(at).toEqual([500, 2500, 6500, 14500, 30500, 62500, 122500, 182500]);
    expect(new Set(send.mock.calls.map((c) => JSON.stringify(c)))).toEqual(
      new Set([JSON.stringify([[{ op: 'patch', id: 'a', set: { price: 375 } }], null])]),
    );
    expect(m.saveState).toBe('saved');
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  test('a resend keeps "Couldn\'t save" up; a change goes at once with the failed batch and starts the waits over', async () => {
    const answers = [];
    const send = vi.fn(() => new Promise((resolve, reject) => answers.push({ resolve, reject })));
    const failing = () => answers.at(-1).reject({ code: 'server', message: '' });
    const m = open(send);
    m.setRowField('a', 'price', 375, true);
    await time.advance(500);
    failing();
    await time.advance(0);
    await time.advance(2000);
    expect(send).toHaveBeenCalledTimes(2);
    expect(m.saveState).toBe('failed');
    failing();
    await time.advance(0);
    // The next resend would wait 4 s; the streamer's change goes now, carrying the price.
    m.setRowField('a', 'enabled', false);
    await time.advance(0);
    expect(send).toHaveBeenCalledTimes(3);
    expect(send.mock.calls[2][0]).toEqual([
      { op: 'patch', id: 'a', set: { price: 375 } },
      { op: 'patch', id: 'a', set: { enabled: false } },
    ]);
    expect(m.saveState).toBe('saving');
    failing();
    await time.advance(0);
    await time.advance(1999);
    expect(send).toHaveBeenCalledTimes(3);
    await time.advance(1);
    expect(send).toHaveBeenCalledTimes(4);
    answers.at(-1).resolve({ version: 4 });
    await time.advance(10 * 60000);
    expect(send).toHaveBeenCalledTimes(4);
    expect(m.saveState).toBe('saved');
    // Closed while a resend waits: nothing goes out; the draft keeps the batch for the next open.
    const closing = open(vi.fn(async () => Promise.reject({ code: 'network', message: '' })));
    closing.setRowField('a', 'tts', true);
    await time.advance(0);
    closing.close();
    await time.advance(10 * 60000);
    expect(closing.send).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem(KEY)).ops).toEqual([{ op: 'patch', id: 'a', set: { tts: true } }]);
  });

  test('a price the service refuses with its floor stays as typed, marked, until changed or left', async () => {
    const send = vi.fn(async () => {
      throw { code: 'bad_price', message: 'Below the floor', floor: 500 };
    });
    const m = new MenuBatcher({
      key: KEY,
      streamer: streamer(),
      send,
      adopt: () => null,
      errorText: (e) => `at least ${e.floor}`,
      defaultTts: 200,
    });
    m.focus('a:price');
    m.setRowField('a', 'price', 375, true);
    await time.advance(500);
    expect(m.rows[0].price).toBe(375);
    expect(m.errors.get('a:price')).toBe('at least 500');
    // Refused: not sent again by a refresh of the record, and still shown as typed.
    m.merge(streamer());
    await time.advance(0);
    expect(send).toHaveBeenCalledTimes(1);
    expect(m.rows[0].price).toBe(375);
    // Changed: the mark goes, the new price goes out.
    m.setRowField('a', 'price', 380, true);
    expect(m.errors.has('a:price')).toBe(false);
    await time.advance(500);
    expect(send).toHaveBeenCalledTimes(2);
    // Left: the field shows the service's price again; the line stays to say why.
    m.blur('a:price');
    expect(m.rows[0].price).toBe(300);
    expect(m.errors.get('a:price')).toBe('at least 500');
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  // The refusal answers a price the streamer has typed over since: the field keeps what is typed
  // now, with no line, and that price goes out once its pause ends.
  test('a refusal of an older price leaves the price typed since as typed, and sends it', async () => {
    const answers = [];
    const send = vi.fn(() => new Promise((resolve, reject) => answers.push({ resolve, reject })));
    const m = open(send);
    m.focus('a:price');
    m.setRowField('a', 'price', 375, true);
    await time.advance(500);
    m.setRowField('a', 'price', 380, true);
    answers[0].reject({ code: 'bad_price', message: 'Below the floor', floor: 500 });
    await time.advance(0);
    expect(m.rows[0].price).toBe(380);
    expect(m.errors.has('a:price')).toBe(false);
    await time.advance(500);
    expect(send.mock.calls.at(-1)).toEqual([[{ op: 'patch', id: 'a', set: { price: 380 } }], null]);
  });

  test("a refusal no field shows is a toast in the app's words, with the service's error for its Details", async () => {
    const refusal = { code: 'shard_refused', message: 'Order shard read-only' };
    const onToast = vi.fn();
    const m = new MenuBatcher({
      key: KEY,
      streamer: streamer(),
      send: async () => {
        throw refusal;
      },
      adopt: () => null,
      errorText: () => 'the general line',
      defaultTts: 200,
      onToast,
    });
    m.enqueue({ ops: [{ op: 'order', ids: ['a'] }], settings: {}, keys: new Map() });
    await time.advance(0);
    expect(onToast.mock.calls).toEqual([['the general line', refusal]]);
    expect(m.saveState).toBe('idle');
  });

  test('an entry the service skips shows its value again; no draft is left for it', async () => {
    let record = streamer();
    const send = vi.fn(async () => ({ skipped: ['a'], version: 4, items: record.menu.items }));
    const m = new MenuBatcher({
      key: KEY,
      streamer: record,
      send,
      adopt: (answer) => {
        record = { ...record, menu: { ...record.menu, items: answer.items, version: answer.version } };
        return record;
      },
      errorText: (e) => e.code,
      defaultTts: 200,
    });
    m.setRowField('a', 'enabled', false);
    await time.advance(0);
    expect(send).toHaveBeenCalledTimes(1);
    expect(m.rows[0].enabled).toBe(true);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  test('an unreadable draft counts as none', () => {
    localStorage.setItem(KEY, '{not json');
    const m = open(vi.fn());
    expect(m.rows.map((r) => r.name)).toEqual(['Horn']);
  });
});
