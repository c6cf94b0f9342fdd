// @ts-check
// The cards of a damaged library file a start kept aside: offered at every start until the
// streamer brings them back or declines, from the notice and from the settings window alike. The
// status says what is still offered, so a window opened or reloaded later offers nothing that
// came back already.
import { useState } from 'react';
import { api } from './bridge.js';
import { useBusyAction } from './busy.js';
import { useActions } from './provider.jsx';
import { useStatusOf } from './slices.js';

/** @typedef {import('./records.js').MovedAside} MovedAside */

// The event the board answers by giving a card's play button the focus.
export const FOCUS_CARD_EVENT = 'quibbet:focus-card';

/** @param {import('./records.js').Status | null} s @returns {MovedAside | null} */
const keptLibraryOf = (s) => s?.movedAside?.find((m) => m.file === 'library.json') ?? null;

/** The damaged library's status entry, none when no start kept one. */
export const useKeptLibrary = () => useStatusOf(keptLibraryOf);

/**
 * What a window needs to offer the kept cards: whether any are still offered, and the two
 * decisions. A bring-back shows its cards on this window's board at once, focus on the first; the
 * other windows get the library event.
 * @param {MovedAside | null} kept
 */
export function useKeptCards(kept) {
  const { addItems } = useActions();
  const { busy, run } = useBusyAction();
  // What this window chose, before the status says so.
  const [chosen, setChosen] = useState(/** @type {{ decided: string, broughtBack: number } | null} */ (null));
  const decided = chosen?.decided || kept?.decided || '';
  const broughtBack = chosen ? chosen.broughtBack : (kept?.broughtBack ?? 0);
  const bringBack = () =>
    run(() => api.bringBackCards(), 'bring-back').then((answer) => {
      if (!answer) return;
      setChosen({ decided: 'broughtBack', broughtBack: answer.items.length });
      if (!answer.items.length) return;
      addItems(answer.items);
      window.dispatchEvent(new CustomEvent(FOCUS_CARD_EVENT, { detail: answer.items[0].id }));
    });
  // A decline is asked first: it cannot be undone from the window, and the kept file stays.
  const [asking, setAsking] = useState(false);
  const decline = () => setAsking(true);
  const cancelDecline = () => setAsking(false);
  const confirmDecline = () =>
    run(() => api.declineKeptCards(), 'bring-back').then((answer) => {
      setAsking(false);
      if (answer !== undefined) setChosen({ decided: 'declined', broughtBack: 0 });
    });
  const offered = !decided && (kept?.cards ?? 0) > 0;
  return { offered, decided, broughtBack, busy, bringBack, decline, asking, confirmDecline, cancelDecline };
}
