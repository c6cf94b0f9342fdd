// Deleting cards with a timed undo that also takes their tip-menu entries along.
// `deps` is read at call time: {api, getItems, setItems, getStreamer, refreshStreamer, notify,
// reportError, askMenuRemoval(n) -> Promise<bool>, t, deleting: Set of ids in flight}.
import { toApiError, failureText } from '../shared/api-error.js';
import { memeEntries } from '../shared/card-menu.js';

export async function restoreMenuEntries(deps, entries, order) {
  const ops = [...entries.map((item) => ({ op: 'upsert', item })), { op: 'order', ids: order }];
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
  const back = removed.filter((e) => ids.has(e.id));
  if (back.length && !(await restoreMenuEntries(deps, back, order))) deps.notify(t('delete.menuRestoreFailed'), 'error');
  if (restored.length) deps.notify(t('delete.restored'), 'ok');
}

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
        await api.streamerPatchMenu(removed.map((e) => ({ op: 'remove', id: e.id })), null);
      } catch (failure) {
        const e = toApiError(failure);
        deps.notify(t('delete.menuFailed', { msg: e.message || e.code }), 'error');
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
          restoreDeleted(deps, answer.batch, removed, order);
        },
      },
    });
    return true;
  } finally {
    ids.forEach((id) => deleting.delete(id));
  }
}
