// @ts-check
// The card editor's unsaved changes to a card outlive the app: while the draft differs from the
// card it is kept in the window's storage and in the data folder, and Save, Cancel, Delete or
// closing the editor drop it. A restart (an update, a crash, the computer turned off) leaves it for
// the next start to open again. One draft is kept, the last one changed; another card opened
// unchanged leaves it be. The window's storage reaches the disk only some time after a change, so
// each change also goes to the back end at once (then at most every SEND_MS), which flushes it
// before it answers: a kill a moment after a keystroke loses at most that moment. One send is
// outstanding at a time: what changes while it is answered waits, the newest alone, so a slow disk
// writes the last keystroke right after the write in progress, not after every one queued behind
// it. Each kept draft and each drop carries a stamp, and the start keeps the newer of the two
// copies.

import { api } from './bridge.js';
import { clock } from '../shared/clock.js';

/** @typedef {import('./records.js').Item} Item */
/** @typedef {{ t: number, id?: string, draft?: Item }} Kept a draft, or without one a drop */

const KEY = 'quibbet.editorDraft';
const SEND_MS = 250;

/** @type {Kept | null} */
let pending = null;
/** @type {import('../shared/clock.js').TimerId | undefined} */
let timer;
let lastSent = -Infinity;
let lastStamp = 0;
let inFlight = false;

// Rising even when the clock stands still or steps back.
const stamp = () => (lastStamp = Math.max(clock.now(), lastStamp + 1));

/** @param {Kept} kept */
function send(kept) {
  lastSent = clock.now();
  inFlight = true;
  // A refusal leaves the window's own copy.
  api
    .keepEditorDraft(kept)
    .catch(() => {})
    .finally(() => {
      inFlight = false;
      if (pending && timer === undefined) sendToBackEnd(pending);
    });
}

/** @param {Kept} kept a drop goes at once, a draft at once or with the next turn; either after the send outstanding */
function sendToBackEnd(kept) {
  pending = kept;
  if (inFlight) return;
  const now = clock.now();
  // (a clock set back holds nothing up)
  const wait = kept.draft && now >= lastSent ? lastSent + SEND_MS - now : 0;
  if (wait <= 0) {
    clock.clearTimeout(timer);
    timer = undefined;
    pending = null;
    send(kept);
    return;
  }
  if (timer !== undefined) return;
  timer = clock.setTimeout(() => {
    timer = undefined;
    if (inFlight) return;
    const next = pending;
    pending = null;
    if (next) send(next);
  }, wait);
}

/** @returns {{ id: string, draft: Item, t?: number } | null} */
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

/**
 * At the start, before the board looks for a draft: the data folder's copy when it is newer than
 * the window's (whose last writes a kill may have lost).
 * @param {Kept | null | undefined} backEnd
 */
export function adoptKeptDraft(backEnd) {
  if (!backEnd || typeof backEnd.t !== 'number') return;
  lastStamp = Math.max(lastStamp, backEnd.t);
  let local = null;
  try {
    local = JSON.parse(window.localStorage.getItem(KEY) ?? 'null');
  } catch {
    // A copy that does not read is older than any.
  }
  if (local && typeof local.t === 'number' && local.t >= backEnd.t) return;
  try {
    if (backEnd.draft && typeof backEnd.id === 'string') window.localStorage.setItem(KEY, JSON.stringify(backEnd));
    else window.localStorage.removeItem(KEY);
  } catch {
    // Without storage the draft lives as long as the editor.
  }
}

/** @param {Item} item the card as opened @param {Item} draft */
export function keepDraft(item, draft) {
  // (a card not yet in the library has no id to open it by again)
  if (!item.id) return;
  try {
    if (JSON.stringify(item) !== JSON.stringify(draft)) {
      const kept = { t: stamp(), id: item.id, draft };
      window.localStorage.setItem(KEY, JSON.stringify(kept));
      sendToBackEnd(kept);
    } else if (keptDraft()?.id === item.id) {
      window.localStorage.removeItem(KEY);
      sendToBackEnd({ t: stamp() });
    }
  } catch {
    // Without storage the draft lives as long as the editor.
  }
}

/** @param {Item} item */
export function dropKeptDraft(item) {
  try {
    if (keptDraft()?.id !== item.id) return;
    window.localStorage.removeItem(KEY);
    sendToBackEnd({ t: stamp() });
  } catch {
    // Nothing was kept.
  }
}
