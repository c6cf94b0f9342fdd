// Tip-menu list helpers: the menu is changed by small batches of operations.
import { cardMenuEntry } from './card-menu.js';
import { defaultPrices, minimumTip } from './money.js';

export const MENU_MEME_LIMIT = 24;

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

export function readStoredJson(key) {
  try {
    const text = globalThis.localStorage?.getItem(key);
    if (!text) return null;
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export function menuHasRoom(card, entries) {
  const memes = (entries || []).filter((e) => (e.kind ?? 'meme') === 'meme');
  return memes.length < MENU_MEME_LIMIT && !memes.some((e) => e.id === card.id);
}

export function menuEntryForCard(card, currency, menuMinimum) {
  const price = Math.max(defaultPrices(currency).meme, minimumTip(currency), Number(menuMinimum) || 0);
  const entry = cardMenuEntry(card, price);
  entry.emoji = card.emoji ? card.emoji : null;
  return entry;
}

export const menuUpsertOp = (card, currency, menuMinimum) => ({ op: 'upsert', item: menuEntryForCard(card, currency, menuMinimum) });
