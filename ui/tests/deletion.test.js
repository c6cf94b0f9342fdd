import { describe, expect, test, vi } from 'vitest';
import { deleteItems, restoreDeleted } from '../src/app/delete-flow.js';
import { adoptMenuAnswer, sellOps, stopOps } from '../src/app/menu-patcher.js';
import { makeTranslator } from '../src/i18n/index.js';

const t = makeTranslator('en');
const cards = [
  { id: 'a', name: 'Airhorn' },
  { id: 'b', name: 'Bruh' },
  { id: 'c', name: 'Clap' },
];
const streamer = () => ({
  connect: { currency: 'usd' },
  menu: {
    version: 3,
    items: [
      { id: 'x', name: 'X' },
      { id: 'b', kind: 'meme', name: 'Bruh' },
      { id: 't', kind: 'text' },
      { id: 'a', name: 'Airhorn' },
    ],
  },
});

// A delete flow over fakes: the library, the answers of the commands and the toasts shown.
function flow({ answer = true, api = {}, withStreamer = true } = {}) {
  let items = [...cards];
  const toasts = [];
  const deps = {
    t,
    deleting: new Set(),
    getItems: () => items,
    setItems: (next) => (items = typeof next === 'function' ? next(items) : next),
    getStreamer: () => (withStreamer ? streamer() : null),
    refreshStreamer: vi.fn(async () => {}),
    notify: (text, tone, options) => toasts.push({ text, tone, options }),
    reportError: (failure, fallback) => toasts.push({ text: fallback, tone: 'error' }),
    askMenuRemoval: vi.fn(async () => answer),
    api: {
      streamerPatchMenu: vi.fn(async () => ({})),
      deleteItems: vi.fn(async (ids) => ({
        batch: 'b1',
        items: cards.filter((c) => ids.includes(c.id)),
        undoMs: 15000,
      })),
      restoreItems: vi.fn(async () => ({ items: cards.filter((c) => c.id !== 'c') })),
      getLibrary: vi.fn(async () => cards),
      ...api,
    },
  };
  return { deps, toasts, items: () => items };
}

describe('deleting cards', () => {
  test('cards on the tip menu ask first; Cancel deletes nothing and touches no menu', async () => {
    const f = flow({ answer: false });
    expect(await deleteItems(f.deps, ['a', 'b', 'zzz'])).toBe(false);
    expect(f.deps.askMenuRemoval).toHaveBeenCalledWith(2);
    expect(f.deps.api.streamerPatchMenu).not.toHaveBeenCalled();
    expect(f.deps.api.deleteItems).not.toHaveBeenCalled();
    expect(f.items()).toHaveLength(3);
  });

  test('a failed menu removal deletes nothing and says so', async () => {
    const f = flow({ api: { streamerPatchMenu: vi.fn(async () => Promise.reject({ code: 'network', message: '' })) } });
    expect(await deleteItems(f.deps, ['a'])).toBe(false);
    expect(f.deps.api.deleteItems).not.toHaveBeenCalled();
    expect(f.toasts.map((x) => x.text)).toEqual([t('delete.menuFailed', { msg: 'network' })]);
  });

  test('when the back end deletes nothing, the removed menu entries are put back', async () => {
    const f = flow({ api: { deleteItems: vi.fn(async () => ({ batch: null, items: [], undoMs: 15000 })) } });
    expect(await deleteItems(f.deps, ['a', 'b'])).toBe(false);
    const [removal, putBack] = f.deps.api.streamerPatchMenu.mock.calls.map((c) => c[0]);
    expect(removal).toEqual([
      { op: 'remove', id: 'b' },
      { op: 'remove', id: 'a' },
    ]);
    expect(putBack.at(-1)).toEqual({ op: 'order', ids: ['x', 'b', 'a'] });
    expect(f.items()).toHaveLength(3);
  });

  test('undo brings the cards and their menu entries back in the old menu order, once', async () => {
    const f = flow();
    expect(await deleteItems(f.deps, ['a', 'b'])).toBe(true);
    expect(f.items().map((c) => c.id)).toEqual(['c']);
    const toast = f.toasts.find((x) => x.text === t('delete.deletedMany', { n: 2 }));
    expect(toast.options.ms).toBe(15000);
    toast.options.action.run();
    toast.options.action.run();
    await vi.waitFor(() => expect(f.toasts.at(-1).text).toBe(t('delete.restored')));
    expect(f.deps.api.restoreItems).toHaveBeenCalledTimes(1);
    const putBack = f.deps.api.streamerPatchMenu.mock.calls[1][0];
    expect(putBack.map((op) => op.op)).toEqual(['upsert', 'upsert', 'order']);
    expect(putBack[2].ids).toEqual(['x', 'b', 'a']);
    expect(f.items()).toEqual(cards);
  });

  test('an expired batch is too late to undo; a second delete of the same card meanwhile is refused', async () => {
    const f = flow({ withStreamer: false, api: { restoreItems: vi.fn(async () => Promise.reject('UNDO_EXPIRED')) } });
    const first = deleteItems(f.deps, ['c']);
    expect(await deleteItems(f.deps, ['c'])).toBe(false);
    expect(await first).toBe(true);
    await restoreDeleted(f.deps, 'b1', [], []);
    expect(f.toasts.at(-1)).toMatchObject({ text: t('delete.undoExpired'), tone: 'error' });
  });
});

describe('selling cards on the tip menu', () => {
  test('five cards and 22 meme entries: two fit, three are left out', () => {
    const items = [
      { id: 'off', kind: 'meme', enabled: false },
      ...Array.from({ length: 21 }, (_, i) => ({ id: `m${i}` })),
    ];
    const s = { connect: { currency: 'sek' }, settings: { minAmount: 2500 }, menu: { items } };
    const picks = ['off', 'n1', 'n2', 'n3', 'n4', 'n5'].map((id) => ({ id, name: id.toUpperCase(), emoji: '' }));
    const { ops, leftOut } = sellOps(s, picks);
    expect(ops[0]).toEqual({ op: 'patch', id: 'off', set: { enabled: true } });
    expect(ops.slice(1).map((o) => [o.op, o.item.id, o.item.price])).toEqual([
      ['upsert', 'n1', 2500],
      ['upsert', 'n2', 2500],
    ]);
    expect(leftOut).toBe(3);
    expect(stopOps(s, picks)).toEqual([]);
  });

  test('a late menu answer cannot roll the menu back', () => {
    const record = { menu: { version: 5, items: [1] }, settings: { minAmount: 1 } };
    expect(adoptMenuAnswer(record, { version: 4, items: [] })).toBeNull();
    expect(adoptMenuAnswer(record, { version: 6, items: [2], count: 1, settings: { ttsPrice: 3 } })).toMatchObject({
      menu: { version: 6, items: [2], count: 1 },
      settings: { minAmount: 1, ttsPrice: 3 },
    });
  });
});
