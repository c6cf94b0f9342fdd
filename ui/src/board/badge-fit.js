// @ts-check
// A card's badges stay on their one row: those that do not fit are hidden whole, and a last
// "+N" badge tells how many are hidden, naming them in its tooltip. Rows are fitted together,
// every read before every write, so a board of cards lays out twice, not once per card: when
// they first lay out or change width (one shared observer) and when their badges change.

/** @type {WeakMap<Element, (list: string) => string>} */
const moreLabels = new WeakMap();
/** @type {Set<Element>} */
const queued = new Set();
let pending = false;

const observer =
  typeof ResizeObserver === 'undefined'
    ? null
    : new ResizeObserver((entries) => {
        for (const e of entries) queued.add(e.target);
        fitQueued();
      });

/** @param {Element} row */
const moreOf = (row) => /** @type {HTMLElement | null} */ (row.querySelector(':scope > .lib-badge--more'));
/** @param {Element} row */
const badgesOf = (row) =>
  /** @type {HTMLElement[]} */ ([...row.children].filter((b) => !b.classList.contains('lib-badge--more')));

// How many badges, from the first, the row shows: all when they fit, else as many as leave room
// for the "+N" badge; null while the row is not laid out.
/** @param {Element} row @param {HTMLElement[]} badges @param {HTMLElement} more */
function shownCount(row, badges, more) {
  const box = row.getBoundingClientRect();
  if (!box.width) return null;
  const style = getComputedStyle(row);
  const end = box.right - (parseFloat(style.paddingRight) || 0) + 0.5;
  const gap = parseFloat(style.columnGap) || 0;
  const rights = badges.map((b) => b.getBoundingClientRect().right);
  if (!badges.length || rights[rights.length - 1] <= end) return badges.length;
  const room = more.getBoundingClientRect().width + gap;
  let shown = badges.length - 1;
  while (shown > 0 && rights[shown - 1] + room > end) --shown;
  return shown;
}

function fitQueued() {
  pending = false;
  const rows = [...queued].filter((r) => r.isConnected && moreOf(r));
  queued.clear();
  // Everything shown, the "+N" badge at its widest, so that all can be measured.
  for (const row of rows) {
    const badges = badgesOf(row);
    for (const b of badges) b.hidden = false;
    const more = /** @type {HTMLElement} */ (moreOf(row));
    more.hidden = false;
    more.textContent = `+${badges.length}`;
  }
  const counts = rows.map((row) => shownCount(row, badgesOf(row), /** @type {HTMLElement} */ (moreOf(row))));
  rows.forEach((row, i) => {
    const badges = badgesOf(row);
    const shown = counts[i] ?? badges.length;
    const more = /** @type {HTMLElement} */ (moreOf(row));
    badges.forEach((b, j) => {
      b.hidden = j >= shown;
    });
    const rest = badges.slice(shown);
    more.hidden = rest.length === 0;
    more.textContent = `+${rest.length}`;
    const list = rest.map((b) => b.getAttribute('aria-label') || b.title || b.textContent).join(', ');
    const label = moreLabels.get(row)?.(list) ?? list;
    more.title = label;
    more.setAttribute('aria-label', label);
  });
}

// Fits the row again once the current changes are in the page (its badges changed).
/** @param {Element} row */
export function refitBadges(row) {
  queued.add(row);
  if (pending) return;
  pending = true;
  queueMicrotask(fitQueued);
}

// Keeps the row fitted while it is in the page; `moreLabel` names the hidden badges.
/** @param {Element} row @param {(list: string) => string} moreLabel @returns {() => void} */
export function watchBadges(row, moreLabel) {
  moreLabels.set(row, moreLabel);
  observer?.observe(row);
  return () => {
    observer?.unobserve(row);
    queued.delete(row);
  };
}
