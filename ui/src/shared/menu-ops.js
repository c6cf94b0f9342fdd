// Tip-menu list helpers: the menu is changed by small batches of operations.
import { cardMenuEntry } from './card-menu.js';
import { defaultPrices, minimumTip } from './money.js';

export const MENU_MEME_LIMIT = 24;

/** @typedef {import('./card-menu.js').MenuEntry} MenuEntry */
/** @typedef {import('./card-menu.js').MenuCard} MenuCard */
/** @typedef {{ op: 'remove', id: string } | { op: 'upsert', item: MenuEntry } | { op: 'patch', id: string, set: Partial<MenuEntry> } | { op: 'order', ids: string[] }} MenuOp */

/** @param {MenuEntry[] | null | undefined} entries @param {MenuOp[] | null | undefined} ops */
export function applyMenuOps(entries, ops) {
  let list = [...(entries || [])];
  for (const op of ops || []) {
    if (op.op === 'remove') list = list.filter((e) => e.id !== op.id);
    else if (op.op === 'upsert') {
      const i = list.findIndex((e) => e.id === op.item.id);
      if (i >= 0) list[i] = op.item;
      else list.push(op.item);
    } else if (op.op === 'patch') {
      list = list.map((e) => (e.id === op.id ? { ...e, ...op.set } : e));
    } else if (op.op === 'order') {
      const byId = new Map(list.map((e) => [e.id, e]));
      /** @type {MenuEntry[]} */
      const first = [];
      for (const id of op.ids || []) {
        const e = byId.get(id);
        if (e && !first.includes(e)) first.push(e);
      }
      list = [...first, ...list.filter((e) => !first.includes(e))];
    }
  }
  return [...list.filter((e) => e.kind !== 'text'), ...list.filter((e) => e.kind === 'text')];
}

/** @param {string} key */
export function readStoredJson(key) {
  try {
    const text = globalThis.localStorage?.getItem(key);
    if (!text) return null;
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** @param {MenuCard} card @param {MenuEntry[] | null | undefined} entries */
export function menuHasRoom(card, entries) {
  const memes = (entries || []).filter((e) => (e.kind ?? 'meme') === 'meme');
  return memes.length < MENU_MEME_LIMIT && !memes.some((e) => e.id === card.id);
}

/** @param {MenuCard} card @param {string} currency @param {number | string | null | undefined} menuMinimum */
export function menuEntryForCard(card, currency, menuMinimum) {
  const price = Math.max(defaultPrices(currency).meme, minimumTip(currency), Number(menuMinimum) || 0);
  const entry = cardMenuEntry(card, price);
  entry.emoji = card.emoji ? card.emoji : null;
  return entry;
}

/** @type {(card: MenuCard, currency: string, menuMinimum: number | string | null | undefined) => MenuOp} */
export const menuUpsertOp = (card, currency, menuMinimum) => ({
  op: 'upsert',
  item: menuEntryForCard(card, currency, menuMinimum),
});
