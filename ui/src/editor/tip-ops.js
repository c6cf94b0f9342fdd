// The tip-menu operations that bring a saved card's menu entry in line with the editor's tip
// settings {on, price, tts}; `before` is the card as it was, to tell whether its picture changed.
import { cardMenuEntry, menuCurrency, menuEntryOf } from '../shared/card-menu.js';
import { cardThumbSource, makeThumbnail } from '../app/thumbs.js';
import { firstChars } from './logic.js';

/**
 * @param {import('../app/records.js').Item} card the card as saved
 * @param {import('../app/records.js').Item | undefined} before
 * @param {{ streamer: import('../shared/card-menu.js').MenuStreamer | null, tip: import('./logic.js').TipSettings, status: { serverBase: string } | null }} now
 * @returns {Promise<import('../app/bridge.js').MenuOp[]>}
 */
export async function tipMenuOps(card, before, { streamer, tip, status }) {
  if (!streamer || !menuCurrency(streamer)) return [];
  const entry = menuEntryOf(streamer, card.id);
  if (!entry) return tip.on ? [{ op: 'upsert', item: { ...cardMenuEntry(card, tip.price), tts: tip.tts } }] : [];
  /** @type {Partial<import('../shared/card-menu.js').MenuEntry>} */
  const set = {};
  if ((entry.enabled !== false) !== tip.on) set.enabled = tip.on;
  if (tip.on && entry.price !== tip.price) set.price = tip.price;
  if ((entry.tts ?? false) !== tip.tts) set.tts = tip.tts;
  const name = firstChars(card.name ?? '', 40);
  if (entry.name !== name) set.name = name;
  const emoji = card.emoji || null;
  if ((entry.emoji ?? null) !== emoji) set.emoji = emoji;
  const same = (/** @type {unknown} */ a, /** @type {unknown} */ b) =>
    JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
  if (!same(card.visual, before?.visual) || !same(card.sound, before?.sound) || card.emoji !== before?.emoji) {
    const src = cardThumbSource(card, status);
    set.thumb = src ? await makeThumbnail(src.url, src.kind) : null;
  }
  return Object.keys(set).length ? [{ op: 'patch', id: card.id, set }] : [];
}
