// @ts-check
import { useMemo, useState } from 'react';
import { missingMediaCards } from './report-error.js';

/**
 * The cards whose media the activity found missing: the same set while its cards stay the
 * same, so a play's entry does not redraw the board.
 * @param {import('./records.js').PlayLogEntry[]} activity
 * @param {import('./records.js').Item[]} items
 */
export function useMissingMedia(activity, items) {
  const [missingMedia, setMissingMedia] = useState(() => new Set());
  const missingNow = useMemo(() => missingMediaCards(activity, items), [activity, items]);
  if (missingNow !== missingMedia && !sameSet(missingNow, missingMedia)) setMissingMedia(missingNow);
  return missingMedia;
}

/** @param {Set<string>} a @param {Set<string>} b */
function sameSet(a, b) {
  return a.size === b.size && [...a].every((id) => b.has(id));
}
