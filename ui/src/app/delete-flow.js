// @ts-check
// Deleting cards with a timed undo that also takes their tip-menu entries along.
// `deps` is read at call time.
import { toApiError, failureText } from '../shared/api-error.js';
import { memeEntries } from '../shared/card-menu.js';
import { clock } from '../shared/clock.js';
import { focusWhenShown } from '../shared/dom.js';
import { keyedText } from './keyed-text.js';

/**
 * @typedef {import('./records.js').Item} Item
 * @typedef {import('../shared/card-menu.js').MenuEntry} MenuEntry
 * @typedef {import('./context-value.js').AppActions} AppActions
 * @typedef {object} DeleteDeps
 * @property {Pick<import('./bridge.js').ClientApi, 'deleteItems' | 'restoreItems' | 'keepDeleted' | 'getLibrary' | 'streamerPatchMenu'>} api
 * @property {import('./context-value.js').Translate} t
 * @property {Set<string>} deleting the ids whose delete runs
 * @property {() => Item[]} getItems
 * @property {AppActions['setItems']} setItems
 * @property {() => import('./records.js').StreamerRecord | null} getStreamer
 * @property {() => Promise<void>} refreshStreamer
 * @property {AppActions['notify']} notify
 * @property {AppActions['endToast']} endToast
 * @property {AppActions['reportError']} reportError
 * @property {(count: number) => Promise<boolean>} askMenuRemoval whether the cards' tip-menu entries may go too
 */

/** @param {DeleteDeps} deps @param {MenuEntry[]} entries @param {string[]} order the menu's ids in their order before */
export async function restoreMenuEntries(deps, entries, order) {
  /** @type {import('./bridge.js').MenuOp[]} */
  const ops = [...entries.map((item) => /** @type {const} */ ({ op: 'upsert', item })), { op: 'order', ids: order }];
  let ok = true;
  try {
    await deps.api.streamerPatchMenu(ops, null);
  } catch {
    ok = false;
  }
  try {
    await deps.refreshStreamer();
  } catch {
    // the record is re-read on the next change
  }
  return ok;
}

/** @param {DeleteDeps} deps @param {string} batch @param {MenuEntry[]} removed @param {string[]} order */
export async function restoreDeleted(deps, batch, removed, order) {
  const { api, t } = deps;
  // A card's Ctrl+Z leaves the focus on that card: it too goes to the card brought back.
  const from = document.activeElement;
  let restored;
  try {
    restored = (await api.restoreItems(batch))?.items ?? [];
  } catch (failure) {
    if (failureText(failure).includes('UNDO_EXPIRED')) deps.notify(t('delete.undoExpired'), 'error');
    else deps.reportError(failure, t('common.error', { msg: failureText(failure) }));
    return;
  }
  const ids = new Set(restored.map((c) => c.id));
  try {
    deps.setItems(await api.getLibrary());
  } catch {
    deps.setItems((list) => [...list.filter((c) => !ids.has(c.id)), ...restored]);
  }
  // The Undo button goes with its toast: the focus goes to the first card back, not to the page.
  const first = restored[0]?.id;
  if (first)
    focusWhenShown(
      () =>
        [...document.querySelectorAll('.lib-card')]
          .find((card) => card instanceof HTMLElement && card.dataset.cardId === first)
          ?.querySelector('.lib-card__play'),
      30,
      from,
    );
  const back = removed.filter((e) => ids.has(e.id));
  if (back.length && !(await restoreMenuEntries(deps, back, order)))
    deps.notify(t('delete.menuRestoreFailed'), 'error');
  if (restored.length) deps.notify(t('delete.restored'), 'ok');
}

// While its toast is held, the undo is kept alive again this often (the back end keeps it 15 s).
export const KEEP_MS = 10000;

// The play button of a card on the board, by id.
/** @param {string | undefined} id @returns {HTMLElement | null} */
const cardPlay = (id) =>
  /** @type {HTMLElement | null | undefined} */ (
    [...document.querySelectorAll('.lib-card')]
      .find((card) => card instanceof HTMLElement && id !== undefined && card.dataset.cardId === id)
      ?.querySelector('.lib-card__play')
  ) ?? null;

// Where the focus goes when a delete's toast ends with the focus in it: the card that followed
// the first deleted one, else the one before it, else the empty board's "Add memes".
/** @param {import('./records.js').Item[]} items @param {Set<string>} gone */
function placeOfDeleted(items, gone) {
  const at = items.findIndex((c) => gone.has(c.id));
  const after = items.slice(at + 1).find((c) => !gone.has(c.id))?.id;
  const before = items
    .slice(0, Math.max(0, at))
    .reverse()
    .find((c) => !gone.has(c.id))?.id;
  return () =>
    cardPlay(after) ??
    cardPlay(before) ??
    /** @type {HTMLElement | null} */ (document.querySelector('.lib-empty .btn, .lib-card__play'));
}

/**
 * @param {DeleteDeps} deps @param {string[]} requested
 * @param {{ focusTo?: () => HTMLElement | null | undefined, takeFocus?: boolean }} [options]
 * @returns {Promise<boolean>} whether the cards went
 */
export async function deleteItems(deps, requested, options = {}) {
  const { api, t, deleting } = deps;
  const known = new Set(deps.getItems().map((c) => c.id));
  const ids = [...new Set(requested)].filter((id) => known.has(id));
  if (!ids.length || ids.some((id) => deleting.has(id))) return false;
  ids.forEach((id) => deleting.add(id));
  try {
    const streamer = deps.getStreamer();
    const memes = streamer ? memeEntries(streamer) : [];
    const removed = memes.filter((e) => ids.includes(e.id));
    const order = memes.map((e) => e.id);

    if (removed.length) {
      if (!(await deps.askMenuRemoval(removed.length))) return false;
      try {
        await api.streamerPatchMenu(
          removed.map((e) => ({ op: 'remove', id: e.id })),
          null,
        );
      } catch (failure) {
        const e = toApiError(failure);
        deps.notify(t('delete.menuFailed', { msg: keyedText(t, e.message || e.code) }), 'error');
        deps.refreshStreamer().catch(() => {});
        return false;
      }
      await deps.refreshStreamer().catch(() => {});
    }

    // Put the menu entries back whenever the cards stay: nothing is left half-done.
    const putMenuBack = async () => {
      if (removed.length && !(await restoreMenuEntries(deps, removed, order)))
        deps.notify(t('delete.menuRestoreFailed'), 'error');
    };

    let answer;
    try {
      answer = await api.deleteItems(ids);
    } catch (failure) {
      deps.reportError(failure, t('common.error', { msg: failureText(failure) }));
      await putMenuBack();
      return false;
    }
    if (!answer || answer.batch == null || !answer.items?.length) {
      await putMenuBack();
      return false;
    }
    const { batch } = answer;
    const gone = new Set(answer.items.map((c) => c.id));
    const place = options.focusTo ?? placeOfDeleted(deps.getItems(), gone);
    deps.setItems((list) => list.filter((c) => !gone.has(c.id)));

    const text =
      answer.items.length === 1
        ? t('delete.deletedOne', { name: answer.items[0].name })
        : t('delete.deletedMany', { n: answer.items.length });
    let undone = false;
    // While the toast is held the back end is asked to keep the undo, so its button never offers
    // what is already gone; the toast's own time starts again from the last ask.
    /** @type {import('../shared/clock.js').TimerId | undefined} */
    let keeping;
    const keep = () => {
      if (undone) return;
      api.keepDeleted(batch).catch((failure) => {
        if (failureText(failure).includes('UNDO_EXPIRED')) deps.endToast(toast);
      });
    };
    const keepWhileHeld = () => {
      keep();
      keeping = clock.setTimeout(keepWhileHeld, KEEP_MS);
    };
    const toast = deps.notify(text, 'ok', {
      ms: answer.undoMs,
      undo: true,
      takeFocus: options.takeFocus,
      focusTo: place,
      onHold: (held) => {
        clock.clearTimeout(keeping);
        keeping = undefined;
        if (held) keepWhileHeld();
        else keep();
      },
      action: {
        label: t('delete.undo'),
        run: () => {
          if (undone) return;
          undone = true;
          clock.clearTimeout(keeping);
          restoreDeleted(deps, batch, removed, order);
        },
      },
    });
    return true;
  } finally {
    ids.forEach((id) => deleting.delete(id));
  }
}
