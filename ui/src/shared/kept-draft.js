// @ts-check
// The card editor's unsaved changes to a card outlive the app: while the draft differs from the
// card it is kept in the window's storage, and Save, Cancel, Delete or closing the editor drop it.
// A restart (an update, a crash, the computer turned off) leaves it for the next start to open
// again. One draft is kept, the last one changed; another card opened unchanged leaves it be.

/** @typedef {import('../app/records.js').Item} Item */

const KEY = 'quibbet.editorDraft';

/** @returns {{ id: string, draft: Item } | null} */
export function keptDraft() {
  try {
    const kept = JSON.parse(window.localStorage.getItem(KEY) ?? 'null');
    return kept && typeof kept.id === 'string' && kept.draft && typeof kept.draft === 'object' ? kept : null;
  } catch {
    return null;
  }
}

/** The kept draft of the card opened, or null. @param {Item} item */
export const keptDraftOf = (item) => {
  const kept = keptDraft();
  return kept && kept.id === item.id ? kept.draft : null;
};

/** @param {Item} item the card as opened @param {Item} draft */
export function keepDraft(item, draft) {
  // (a card not yet in the library has no id to open it by again)
  if (!item.id) return;
  try {
    if (JSON.stringify(item) !== JSON.stringify(draft))
      window.localStorage.setItem(KEY, JSON.stringify({ id: item.id, draft }));
    else if (keptDraft()?.id === item.id) window.localStorage.removeItem(KEY);
  } catch {
    // Without storage the draft lives as long as the editor.
  }
}

/** @param {Item} item */
export function dropKeptDraft(item) {
  try {
    if (keptDraft()?.id === item.id) window.localStorage.removeItem(KEY);
  } catch {
    // Nothing was kept.
  }
}
