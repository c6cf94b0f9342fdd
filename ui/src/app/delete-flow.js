// @ts-check
// Deleting cards with a timed undo that also takes their tip-menu entries along.
// `deps` is read at call time.
import { toApiError, failureText } from '../shared/api-error.js';
import { memeEntries } from '../shared/card-menu.js';
import { focusWhenShown } from '../shared/dom.js';
import { keyedText } from './keyed-text.js';

/**
 * @typedef {import('./records.js').Item} Item
 * @typedef {import('../shared/card-menu.js').MenuEntry} MenuEntry
 * @typedef {import('./context-value.js').AppActions} AppActions
 * @typedef {object} DeleteDeps
 * @property {Pick<import('./bridge.js').ClientApi, 'deleteItems' | 'restoreItems' | 'getLibrary' | 'streamerPatchMenu'>} api
 * @property {import('./context-value.js').Translate} t
 * @property {Set<string>} deleting the ids whose delete runs
 * @property {() => Item[]} getItems
 * @property {AppActions['setItems']} setItems
 * @property {() => import('./records.js').StreamerRecord | null} getStreamer
 * @property {() => Promise<void>} refreshStreamer
 * @property {AppActions['notify']} notify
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
    focusWhenShown(() =>
      [...document.querySelectorAll('.lib-card')]
        .find((card) => card instanceof HTMLElement && card.dataset.cardId === first)
        ?.querySelector('.lib-card__play'),
    );
  const back = removed.filter((e) => ids.has(e.id));
  if (back.length && !(await restoreMenuEntries(deps, back, order)))
    deps.notify(t('delete.menuRestoreFailed'), 'error');
  if (restored.length) deps.notify(t('delete.restored'), 'ok');
}

/** @param {DeleteDeps} deps @param {string[]} requested @returns {Promise<boolean>} whether the cards went */
export async function deleteItems(deps, requested) {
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
    deps.setItems((list) => list.filter((c) => !gone.has(c.id)));

    const text =
      answer.items.length === 1
        ? t('delete.deletedOne', { name: answer.items[0].name })
        : t('delete.deletedMany', { n: answer.items.length });
    let undone = false;
    deps.notify(text, 'ok', {
      ms: answer.undoMs,
      action: {
        label: t('delete.undo'),
        run: () => {
          if (undone) return;
          undone = true;
          restoreDeleted(deps, batch, removed, order);
        },
      },
    });
    return true;
  } finally {
    ids.forEach((id) => deleting.delete(id));
  }
}
