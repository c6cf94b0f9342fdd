// Tip-menu entries of cards, read from the streamer account record.
import { minimumTip } from './money.js';

/** @typedef {{ id: string, kind?: string, name: string, emoji: string | null, thumb: string | null, price: number, enabled?: boolean, style?: string, tts?: boolean }} MenuEntry */
/** @typedef {{ id: string, name?: string, emoji?: string | null }} MenuCard  the fields of a card its menu entry takes */
/** @typedef {{ connect?: { currency?: string | null, status?: string, chargesEnabled?: boolean } | null, settings?: { minAmount?: number | string } | null, menu?: { items?: MenuEntry[], count?: number } | null, slug?: string | null }} MenuStreamer */

const isMeme = (/** @type {MenuEntry} */ entry) => (entry.kind ?? 'meme') === 'meme';

export const menuCurrency = (/** @type {MenuStreamer | null | undefined} */ streamer) =>
  String(streamer?.connect?.currency ?? '').toUpperCase();

export const menuPriceFloor = (/** @type {MenuStreamer | null | undefined} */ streamer) =>
  Math.max(minimumTip(menuCurrency(streamer)), Number(streamer?.settings?.minAmount) || 0);

/** @param {MenuStreamer | null | undefined} streamer @param {string} cardId */
export function menuEntryOf(streamer, cardId) {
  const entries = streamer?.menu?.items;
  if (!Array.isArray(entries)) return undefined;
  return entries.find((e) => isMeme(e) && e.id === cardId);
}

/** @param {MenuStreamer | null | undefined} streamer */
export function memeEntries(streamer) {
  const entries = streamer?.menu?.items;
  return Array.isArray(entries) ? entries.filter(isMeme) : [];
}

/** @param {MenuCard} card @param {number} price @returns {MenuEntry} */
export function cardMenuEntry(card, price) {
  return {
    id: card.id,
    kind: 'meme',
    name: Array.from(String(card.name ?? ''))
      .slice(0, 40)
      .join(''),
    emoji: card.emoji ?? null,
    thumb: null,
    price,
    enabled: true,
    tts: false,
  };
}
