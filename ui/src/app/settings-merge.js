// Settings are always saved whole; an edit carries only what it changed, merged into the newest
// record when its turn comes, so two quick edits made from the same stale copy both survive.

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The keys of `next` whose JSON differs from `base`; objects are reduced to their differing keys.
export function diffSettings(base, next) {
  const out = {};
  for (const key of Object.keys(next || {})) {
    const a = base ? base[key] : undefined;
    const b = next[key];
    if (JSON.stringify(a) === JSON.stringify(b)) continue;
    out[key] = isObject(b) && isObject(a) ? diffSettings(a, b) : b;
  }
  return out;
}

// A copy of `record` with `diff` merged in: objects recursively, lists and scalars replacing.
export function mergeSettings(record, diff) {
  const out = { ...(record || {}) };
  for (const key of Object.keys(diff || {})) {
    const d = diff[key];
    out[key] = isObject(d) ? mergeSettings(isObject(out[key]) ? out[key] : {}, d) : d;
  }
  return out;
}
