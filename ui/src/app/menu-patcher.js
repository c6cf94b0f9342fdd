// @ts-check
// Tip-menu patches from the board and the editor, and the board's bulk sell / stop selling.
import { useCallback } from 'react';
import { api } from './bridge.js';
import { useActions, useLibrary, useSettings, useStatusNow, useStreamer } from './provider.jsx';
import { setupFollowingSale } from './stream-setups.js';
import { useTranslate } from '../i18n/index.js';
import { defaultPrices } from '../shared/money.js';
import { cardThumbSource, makeThumbnail } from './thumbs.js';
import { MENU_MEME_LIMIT } from '../shared/menu-ops.js';
import { cardMenuEntry, memeEntries, menuCurrency, menuEntryOf, menuPriceFloor } from '../shared/card-menu.js';
import { useLatest, useStableHandler } from '../shared/hooks.js';
import { notifyFailure } from './service-failures.js';

/**
 * @typedef {import('./records.js').Item} Item
 * @typedef {import('./records.js').StreamerRecord} StreamerRecord
 * @typedef {import('./bridge.js').MenuOp} MenuOp
 * @typedef {import('./bridge.js').MenuAnswer} MenuAnswer
 */

// Adopts an answer only when its menu version is not older than the record held, so a late
// answer cannot roll the menu back.
/** @param {StreamerRecord | null} record @param {MenuAnswer | null | undefined} answer @returns {StreamerRecord | null} */
export function adoptMenuAnswer(record, answer) {
  if (!record) return null;
  if (!answer || (answer.version ?? 0) < (record.menu?.version ?? 0)) return null;
  return {
    ...record,
    menu: {
      ...record.menu,
      count: answer.count,
      items: answer.items,
      version: answer.version,
      updatedAt: answer.updatedAt,
    },
    settings: { ...(record.settings || {}), ...(answer.settings || {}) },
  };
}

// After menu operations the streamer made outside a setup: the selected setup follows them, so
// going live with it keeps on sale what was just put on sale. A failed save is the provider's to
// show; the menu change stands.
export function useSetupFollowsSale() {
  const settings = useSettings();
  const { patchSettings } = useActions();
  const latest = useLatest(settings);
  return useStableHandler((/** @type {readonly MenuOp[]} */ ops) => {
    const patch = setupFollowingSale(latest.current, ops);
    if (patch) void patchSettings(patch);
  });
}

export function useMenuPatcher() {
  const { streamer } = useStreamer();
  const statusNow = useStatusNow();
  const { setStreamer } = useActions();
  const current = useLatest({ streamer });
  const follow = useSetupFollowsSale();

  const apply = useCallback(
    async (/** @type {MenuOp[] | null | undefined} */ ops) => {
      if (!ops?.length) return undefined;
      const answer = await api.streamerPatchMenu(ops, null);
      const next = adoptMenuAnswer(current.current.streamer, answer);
      if (next) setStreamer(next);
      const skipped = new Set(answer?.skipped || []);
      follow(ops.filter((op) => !('id' in op && skipped.has(op.id)) && !('item' in op && skipped.has(op.item.id))));
      return answer;
    },
    [setStreamer, current, follow],
  );

  const addThumbs = useCallback(
    async (/** @type {Item[]} */ cards) => {
      try {
        const st = statusNow();
        const made = await Promise.all(
          cards.map(async (card) => {
            const source = cardThumbSource(card, st);
            const thumb = source ? await makeThumbnail(source.url, source.kind) : null;
            return thumb ? /** @type {const} */ ({ op: 'patch', id: card.id, set: { thumb } }) : null;
          }),
        );
        await apply(made.filter((op) => op !== null));
      } catch {
        // thumbnails are a nicety
      }
    },
    [apply, statusNow],
  );

  return { apply, addThumbs };
}

// The sell operations for cards in library order: patches first, then as many upserts as fit.
/** @param {StreamerRecord | null} streamer @param {Item[]} cards */
export function sellOps(streamer, cards) {
  const price = Math.max(defaultPrices(menuCurrency(streamer)).meme, menuPriceFloor(streamer));
  /** @type {MenuOp[]} */
  const patches = [];
  /** @type {Item[]} */
  const missing = [];
  for (const card of cards) {
    const entry = menuEntryOf(streamer, card.id);
    if (entry && entry.enabled === false) patches.push({ op: 'patch', id: card.id, set: { enabled: true } });
    else if (!entry) missing.push(card);
  }
  const room = Math.max(0, MENU_MEME_LIMIT - memeEntries(streamer).length);
  const added = missing.slice(0, room);
  const upserts = added.map((card) => /** @type {const} */ ({ op: 'upsert', item: cardMenuEntry(card, price) }));
  return { ops: [...patches, ...upserts], added, leftOut: missing.length - added.length };
}

/** @param {StreamerRecord | null} streamer @param {Item[]} cards @returns {MenuOp[]} */
export function stopOps(streamer, cards) {
  return cards
    .filter((card) => {
      const entry = menuEntryOf(streamer, card.id);
      return entry && entry.enabled !== false;
    })
    .map((card) => /** @type {const} */ ({ op: 'patch', id: card.id, set: { enabled: false } }));
}

export function useBulkMenuActions() {
  const { streamer } = useStreamer();
  const items = useLibrary();
  const { notify } = useActions();
  const t = useTranslate();
  const { apply, addThumbs } = useMenuPatcher();

  const run = async (/** @type {MenuOp[]} */ ops, /** @type {string} */ messageKey) => {
    if (!ops.length) {
      notify(t(messageKey, { n: 0 }), 'info');
      return false;
    }
    try {
      await apply(ops);
    } catch (failure) {
      notifyFailure(notify, t, failure);
      return false;
    }
    notify(t(messageKey, { n: ops.length }), 'ok');
    return true;
  };

  const inLibraryOrder = (/** @type {Item[]} */ cards) => {
    const ids = new Set(cards.map((c) => c.id));
    return items.filter((c) => ids.has(c.id));
  };

  const sellForTips = async (/** @type {Item[]} */ cards) => {
    if (!streamer?.connect?.currency) {
      notify(t('tips.connectPricing'), 'error');
      return false;
    }
    const { ops, added, leftOut } = sellOps(streamer, inLibraryOrder(cards));
    const ok = await run(ops, 'library.sellDone');
    if (ok && added.length) addThumbs(added);
    if (leftOut > 0) notify(t('library.menuFull', { n: leftOut, max: MENU_MEME_LIMIT }), 'error');
    return ok;
  };

  const stopSelling = (/** @type {Item[]} */ cards) => run(stopOps(streamer, cards), 'library.stopDone');

  return { sellForTips, stopSelling };
}
