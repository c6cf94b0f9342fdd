// Helpers the served pages share: checked element lookups and reading JSON of unknown shape.

/**
 * The page's element with this id, of this kind: a page without it stops at once, naming it.
 * @template {Element} T
 * @param {string} id
 * @param {{ new (): T, prototype: T }} kind
 * @returns {T}
 */
export function byId(id, kind) {
  var el = document.getElementById(id);
  if (!(el instanceof kind)) throw new Error('the page has no ' + kind.name + ' #' + id);
  return el;
}

/**
 * A value's keys to read, each still to be checked: an empty object for anything but an object.
 * @param {unknown} v
 * @returns {{ [key: string]: unknown }}
 */
export function fields(v) {
  return v !== null && typeof v === 'object' ? /** @type {{ [key: string]: unknown }} */ (v) : {};
}
