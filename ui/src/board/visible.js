// The board's derived lists: which cards show, in which order, and the tag chips.

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {{ query?: string, tag?: string | null, favoritesOnly?: boolean }} BoardFilter
 */

/** @param {Item[]} items @returns {string[]} */
export function allTags(items) {
  /** @type {Set<string>} */
  const tags = new Set();
  for (const card of items) for (const tag of card.tags || []) tags.add(tag);
  return [...tags].sort((a, b) => a.localeCompare(b));
}

// A chosen tag that no card carries any more filters nothing (but stays chosen).
/** @param {Item[]} items @param {string | null | undefined} tag */
export function activeTag(items, tag) {
  if (!tag) return null;
  return items.some((c) => (c.tags || []).includes(tag)) ? tag : null;
}

/** @param {Item[]} items @param {BoardFilter} filter */
export function isFiltered(items, { query = '', tag = null, favoritesOnly = false }) {
  return query.trim() !== '' || favoritesOnly || activeTag(items, tag) !== null;
}

/** @param {Item[]} items @param {BoardFilter} filter @returns {Item[]} */
export function visibleCards(items, { query = '', tag = null, favoritesOnly = false }) {
  const q = query.trim().toLowerCase();
  const filterTag = activeTag(items, tag);
  const shown = items.filter((card) => {
    if (favoritesOnly && !card.favorite) return false;
    if (filterTag && !(card.tags || []).includes(filterTag)) return false;
    if (!q) return true;
    if (
      String(card.name ?? '')
        .toLowerCase()
        .includes(q)
    )
      return true;
    return (card.tags || []).some((tag) => tag.toLowerCase().includes(q));
  });
  return [...shown.filter((c) => c.favorite), ...shown.filter((c) => !c.favorite)];
}

// Moves a card within its favourite group to a target visible index. Returns the full library
// order to send, or null when nothing changes; the other group's cards keep their positions.
/**
 * @param {Item[]} items @param {Item[]} visible @param {string} cardId @param {number} target
 * @returns {string[] | null}
 */
export function moveOrder(items, visible, cardId, target) {
  const from = visible.findIndex((c) => c.id === cardId);
  if (from < 0) return null;
  const card = visible[from];
  const favourites = visible.filter((c) => c.favorite).length;
  const [lo, hi] = card.favorite ? [0, favourites - 1] : [favourites, visible.length - 1];
  const to = Math.min(Math.max(target, lo), hi);
  if (to === from) return null;
  const ids = visible.map((c) => c.id);
  ids.splice(from, 1);
  ids.splice(to, 0, cardId);
  const fav = new Map(visible.map((c) => [c.id, Boolean(c.favorite)]));
  const group = ids.filter((id) => fav.get(id) === Boolean(card.favorite));
  let next = 0;
  return items.map((c) => (Boolean(c.favorite) === Boolean(card.favorite) ? group[next++] : c.id));
}

// A click in select mode: plain (or Shift without a visible anchor) toggles the card and makes it
// the anchor; Shift with a visible anchor adds the range between the two.
/**
 * @param {Set<string>} selected @param {Item[]} visible @param {string | null} anchor @param {string} cardId @param {boolean} shift
 * @returns {{ selected: Set<string>, anchor: string | null }}
 */
export function clickSelection(selected, visible, anchor, cardId, shift) {
  const visibleIds = visible.map((c) => c.id);
  const current = visibleIds.filter((id) => selected.has(id));
  const anchorIndex = anchor ? visibleIds.indexOf(anchor) : -1;
  if (!shift || anchorIndex < 0) {
    const next = new Set(current);
    if (next.has(cardId)) next.delete(cardId);
    else next.add(cardId);
    return { selected: next, anchor: cardId };
  }
  const at = visibleIds.indexOf(cardId);
  const [a, b] = anchorIndex < at ? [anchorIndex, at] : [at, anchorIndex];
  return { selected: new Set([...current, ...visibleIds.slice(a, b + 1)]), anchor };
}
