// @ts-check
// Stream setups as the tip menu changes: the selected setup, and what selling or no longer
// selling a card does to it.

/** @typedef {import('./records.js').Settings} Settings */
/** @typedef {import('./records.js').StreamPreset} StreamPreset */
/** @typedef {import('./bridge.js').MenuOp} MenuOp */

/** @param {Settings | null | undefined} settings @returns {StreamPreset | null} */
export function selectedSetup(settings) {
  const list = settings?.streamPresets || [];
  return list.find((p) => p.id === settings?.streamPresetSelected) || list[0] || null;
}

// The settings change that keeps the selected setup in line with menu operations the streamer
// made outside it: an entry put on sale joins its list, one taken off sale or removed leaves it,
// so going live with that setup keeps the menu as the streamer left it. A setup that puts
// everything on sale (no list) has nothing to follow. Null when nothing changes.
/** @param {Settings | null | undefined} settings @param {readonly MenuOp[]} ops @returns {Partial<Settings> | null} */
export function setupFollowingSale(settings, ops) {
  const setup = selectedSetup(settings);
  if (!settings || !setup || setup.items == null) return null;
  let items = [...setup.items];
  for (const op of ops) {
    /** @type {[string, boolean] | null} */
    const sale =
      op.op === 'upsert'
        ? [op.item.id, op.item.enabled !== false]
        : op.op === 'patch' && typeof op.set?.enabled === 'boolean'
          ? [op.id, op.set.enabled]
          : op.op === 'remove'
            ? [op.id, false]
            : null;
    if (!sale) continue;
    const [id, on] = sale;
    if (on && !items.includes(id)) items.push(id);
    else if (!on) items = items.filter((x) => x !== id);
  }
  if (items.length === setup.items.length && items.every((id, i) => id === setup.items?.[i])) return null;
  return { streamPresets: (settings.streamPresets || []).map((p) => (p.id === setup.id ? { ...p, items } : p)) };
}

// The entries on sale now that going live with `setup` would take off the menu.
/**
 * @template {{ id: string, enabled?: boolean | null }} E
 * @param {StreamPreset} setup @param {readonly E[]} entries @returns {E[]}
 */
export const leftOffBy = (setup, entries) =>
  setup.items == null ? [] : entries.filter((e) => e.enabled !== false && !setup.items?.includes(e.id));
