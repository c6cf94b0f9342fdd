// @ts-check
// Settings are always saved whole; an edit carries only what it changed, merged into the newest
// record when its turn comes, so two quick edits made from the same stale copy both survive.

/** @typedef {Record<string, unknown>} JsonObject */

/** @param {unknown} v @returns {v is JsonObject} */
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The keys of `next` whose JSON differs from `base`; objects are reduced to their differing keys.
/** @param {object | null | undefined} base @param {object | null | undefined} next @returns {JsonObject} */
export function diffSettings(base, next) {
  /** @type {JsonObject} */
  const out = {};
  const from = /** @type {JsonObject | null | undefined} */ (base);
  const to = /** @type {JsonObject} */ (next || {});
  for (const key of Object.keys(to)) {
    const a = from ? from[key] : undefined;
    const b = to[key];
    if (JSON.stringify(a) === JSON.stringify(b)) continue;
    out[key] = isObject(b) && isObject(a) ? diffSettings(a, b) : b;
  }
  return out;
}

// A copy of `record` with `diff` merged in: objects recursively, lists and scalars replacing.
/**
 * @template {object} T
 * @param {T | null | undefined} record
 * @param {object | null | undefined} diff a patch of `record`: its keys, part records with some of theirs
 * @returns {T}
 */
export function mergeSettings(record, diff) {
  /** @type {JsonObject} */
  const out = { ...(record || {}) };
  const patch = /** @type {JsonObject} */ (diff || {});
  for (const key of Object.keys(patch)) {
    const d = patch[key];
    out[key] = isObject(d) ? mergeSettings(isObject(out[key]) ? out[key] : {}, d) : d;
  }
  return /** @type {T} */ (out);
}
