// @ts-check
// The library as the window holds it, and the operations that change it: saving one card,
// merging added ones, reordering and the delete flow.
import { useCallback, useRef, useState } from 'react';
import { api } from './bridge.js';
import { failureText } from '../shared/api-error.js';
import { deleteItems as runDelete } from './delete-flow.js';

/**
 * @typedef {import('./records.js').Item} Item
 * @typedef {import('./context-value.js').AppActions} AppActions
 */

// `latest` is the provider's ref of current values: setItems keeps its `items` current at once,
// so a callback that runs before the next render reads the newest list.
/**
 * @param {object} deps
 * @param {import('./context-value.js').LatestRef} deps.latest
 * @param {AppActions['reportError']} deps.reportError
 * @param {AppActions['notify']} deps.notify
 * @param {AppActions['endToast']} deps.endToast
 * @param {(problems: Record<string, string> | undefined) => void} deps.patchHotkeyErrors
 * @param {() => Promise<void>} deps.refreshStreamer
 * @param {(count: number) => Promise<boolean>} deps.askMenuRemoval
 */
export function useLibraryState({
  latest,
  reportError,
  notify,
  endToast,
  patchHotkeyErrors,
  refreshStreamer,
  askMenuRemoval,
}) {
  const [items, setItemsState] = useState(/** @type {Item[]} */ ([]));
  // The ids whose delete flow runs: a second delete of one of them waits for nothing.
  const deleting = useRef(/** @type {Set<string>} */ (new Set()));

  /** @type {AppActions['setItems']} */
  const setItems = useCallback(
    (next) => {
      setItemsState((prev) => {
        const value = typeof next === 'function' ? next(prev) : next;
        latest.current.items = value;
        return value;
      });
    },
    [latest],
  );

  // Resolves with the saved card, or undefined after showing the failure.
  const saveItem = useCallback(
    async (/** @type {Item} */ item) => {
      try {
        const answer = await api.saveItem(item);
        patchHotkeyErrors(answer.hotkeyProblems);
        const saved = answer.saved;
        setItems((list) => {
          const i = list.findIndex((c) => c.id === saved.id);
          if (i < 0) return [...list, saved];
          const copy = [...list];
          copy[i] = saved;
          return copy;
        });
        return saved;
      } catch (failure) {
        reportError(failure, failureText(failure));
        return undefined;
      }
    },
    [reportError, setItems, patchHotkeyErrors],
  );

  const addItems = useCallback(
    (/** @type {Item[] | null | undefined} */ added) =>
      setItems((list) => {
        const copy = [...list];
        for (const card of added || []) {
          const i = copy.findIndex((c) => c.id === card.id);
          if (i >= 0) copy[i] = card;
          else copy.push(card);
        }
        return copy;
      }),
    [setItems],
  );

  const reorderItems = useCallback(
    async (/** @type {string[]} */ ids) => {
      const pos = new Map(ids.map((id, i) => [id, i]));
      const at = (/** @type {Item} */ c) => pos.get(c.id) ?? 0;
      setItems((list) => {
        const known = list.filter((c) => pos.has(c.id)).sort((a, b) => at(a) - at(b));
        return [...known, ...list.filter((c) => !pos.has(c.id))];
      });
      try {
        setItems(await api.reorderItems(ids));
      } catch (failure) {
        reportError(failure, failureText(failure));
        try {
          setItems(await api.getLibrary());
        } catch {
          // the next library event brings the true order
        }
      }
    },
    [reportError, setItems],
  );

  const deleteItems = useCallback(
    (
      /** @type {string[]} */ ids,
      /** @type {{ focusTo?: () => HTMLElement | null | undefined, takeFocus?: boolean } | undefined} */ options,
    ) =>
      runDelete(
        {
          api,
          t: latest.current.t,
          deleting: deleting.current,
          getItems: () => latest.current.items,
          setItems,
          getStreamer: () => latest.current.streamer,
          refreshStreamer,
          notify,
          endToast,
          reportError,
          askMenuRemoval,
        },
        ids,
        options,
      ),
    [latest, askMenuRemoval, notify, endToast, refreshStreamer, reportError, setItems],
  );

  return { items, setItems, saveItem, addItems, reorderItems, deleteItems };
}
