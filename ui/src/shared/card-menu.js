// Tip-menu entries of cards, read from the streamer account record.
import { minimumTip } from './money.js';

const isMeme = (entry) => (entry.kind ?? 'meme') === 'meme';

export const menuCurrency = (streamer) => String(streamer?.connect?.currency ?? '').toUpperCase();

export const menuPriceFloor = (streamer) =>
  Math.max(minimumTip(menuCurrency(streamer)), Number(streamer?.settings?.minAmount) || 0);

export function menuEntryOf(streamer, cardId) {
  const entries = streamer?.menu?.items;
  if (!Array.isArray(entries)) return undefined;
  return entries.find((e) => isMeme(e) && e.id === cardId);
}

export function memeEntries(streamer) {
  const entries = streamer?.menu?.items;
  return Array.isArray(entries) ? entries.filter(isMeme) : [];
}

export function cardMenuEntry(card, price) {
  return {
    id: card.id,
    kind: 'meme',
    name: Array.from(String(card.name ?? '')).slice(0, 40).join(''),
    emoji: card.emoji ?? null,
    thumb: null,
    price,
    enabled: true,
    tts: false,
  };
}
