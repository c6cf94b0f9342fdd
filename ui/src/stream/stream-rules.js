// Pure rules of the stream view: running time, stream-check problems, keep-clear presets,
// log grouping and the amounts of tip sources.
import { formatMoney, toMinorUnits } from '../shared/money.js';
import { formatNumber } from '../i18n/numbers.js';

/** @typedef {import('../app/records.js').PlayLogEntry} PlayLogEntry */
/** @typedef {import('../app/records.js').ObsStaleName} ObsStaleName */
/** @typedef {import('../app/records.js').ObsOverlayCheck} ObsOverlayCheck */
/** @typedef {{ key: string, x: number, y: number, w: number, h: number }} ZonePreset */
/** @typedef {{ entry: PlayLogEntry, count: number }} ActivityGroup */
/**
 * What the log shows of a play's source; the fields other than `type` depend on it.
 * @typedef {{ type: string, user?: string, amount?: number | null, currency?: string | null, kind?: string, message?: string | null }} PlaySourceShown
 */
/** @typedef {import('../app/records.js').TruneSource} TruneSource */

// The source of a play the tip service's tip started; its type alone says which fields it has.
/** @param {PlayLogEntry['source'] | null | undefined} source @returns {source is TruneSource} */
export const isTruneSource = (source) => source?.type === 'trune';

const two = (/** @type {number} */ n) => String(n).padStart(2, '0');

// Hours are not wrapped at 24: a long stream keeps counting.
/** @param {number} nowMs @param {number | null | undefined} startedAt */
export function runningTime(nowMs, startedAt) {
  const secs = Math.max(0, Math.floor((nowMs - (startedAt || nowMs)) / 1000));
  const h = Math.floor(secs / 3600);
  const m = Math.floor((secs % 3600) / 60);
  return `${two(h)}:${two(m)}:${two(secs % 60)}`;
}

/** @param {number | null | undefined} seconds @param {string | null | undefined} locale */
export function durationText(seconds, locale) {
  const m = Math.max(0, Math.floor((seconds || 0) / 60));
  const h = Math.floor(m / 60);
  const unit = (/** @type {number} */ value, /** @type {'hour' | 'minute'} */ u) => {
    try {
      return new Intl.NumberFormat(locale || undefined, { style: 'unit', unit: u, unitDisplay: 'short' }).format(value);
    } catch {
      return `${value} ${u === 'hour' ? 'h' : 'min'}`;
    }
  };
  const minutes = unit(m % 60, 'minute');
  return h > 0 ? `${unit(h, 'hour')} ${minutes}` : minutes;
}

/** @param {ObsOverlayCheck | null | undefined} check @returns {string[]} */
export function problemWords(check) {
  if (!check) return [];
  // An OBS without the Browser source can have no overlay source: that alone is the problem.
  if (check.browserSource === false) return ['noBrowserSource'];
  if (!check.sources || check.sources.length === 0) return ['none'];
  const out = [];
  if (!check.inProgram) out.push('scene');
  if (!check.audioToObs) out.push('audio');
  if (check.muted) out.push('muted');
  if (check.shutdownWhenHidden) out.push('shutdown');
  return out;
}

/** @type {{ landscape: ZonePreset[], portrait: ZonePreset[] }} */
export const ZonePresets = {
  landscape: [
    { key: 'stage.preset.camBR', x: 0.74, y: 0.66, w: 0.24, h: 0.3 },
    { key: 'stage.preset.camBL', x: 0.02, y: 0.66, w: 0.24, h: 0.3 },
    { key: 'stage.preset.chatR', x: 0.78, y: 0.04, w: 0.2, h: 0.6 },
  ],
  portrait: [
    { key: 'stage.preset.camTop', x: 0.06, y: 0.03, w: 0.88, h: 0.26 },
    { key: 'stage.preset.chatBottom', x: 0.04, y: 0.72, w: 0.66, h: 0.24 },
  ],
};

/** @type {(canvas: string | null | undefined) => ZonePreset[]} */
export const zonePresetsFor = (canvas) => ZonePresets[canvas === 'portrait' ? 'portrait' : 'landscape'];

export const ProblemOutcomes = new Set(['cooldown', 'dropped', 'blocked', 'offline', 'error']);
export const GROUP_WINDOW_MS = 10000;

/** @param {readonly PlayLogEntry[] | null | undefined} activity @param {string} filter 'played', 'problems' or anything else for all */
export function filterActivity(activity, filter) {
  const sorted = withoutEndedWaits([...(activity || [])].sort((a, b) => b.at - a.at));
  if (filter === 'played') return sorted.filter((e) => e.outcome === 'played' || e.outcome === 'queued');
  if (filter === 'problems') return sorted.filter((e) => ProblemOutcomes.has(e.outcome));
  return sorted;
}

const groupKey = (/** @type {PlayLogEntry} */ e) =>
  JSON.stringify([e.outcome, e.itemId ?? null, e.detail ?? '', e.source ?? null]);

// Equal entries each within the window of the one before form one group, however long the run.
/** @param {readonly PlayLogEntry[]} entries @returns {ActivityGroup[]} */
export function groupActivity(entries) {
  /** @type {ActivityGroup[]} */
  const groups = [];
  /** @type {PlayLogEntry | null} */
  let prev = null;
  for (const e of entries) {
    const last = groups[groups.length - 1];
    if (
      last &&
      prev &&
      e.outcome !== 'stopped' &&
      groupKey(e) === groupKey(prev) &&
      prev.at - e.at <= GROUP_WINDOW_MS
    ) {
      last.count += 1;
    } else {
      groups.push({ entry: e, count: 1 });
    }
    prev = e;
  }
  return groups;
}

// Written with the language's money format: the tip service's tips carry minor units, tips of
// other services the amount as paid; an amount without a currency (bits) is a plain number.
/** @param {PlaySourceShown | null | undefined} source @param {string | undefined} locale */
export function sourceAmountText(source, locale) {
  if (source?.amount == null) return '';
  const code = source.currency ?? '';
  const paid = Number(source.amount);
  if (!code) return formatNumber(paid, locale);
  return formatMoney(source.type === 'trune' ? paid : toMinorUnits(paid, code), code, locale);
}

// The detail of a play that waits for an overlay page: its caller plays it once one connects.
export const WAITING_DETAIL = 'err.play.waitingOverlay';

/** @param {PlayLogEntry} e */
export const isWaiting = (e) => e.outcome === 'offline' && e.detail === WAITING_DETAIL;

// Whether a log row offers to play its card again: not while the tip waits for the overlay, which
// plays it once it connects (a replay then would play it twice).
/** @param {PlayLogEntry} e @param {unknown} card the entry's card, when the library still has it */
export const replayOffered = (e, card) => Boolean(card) && !isWaiting(e);

// A tip's wait is over once a later entry tells how it went: its waiting rows leave the log, so
// the retries every few seconds neither pile up nor outlive the outcome.
/** @param {readonly PlayLogEntry[]} entries newest first @returns {PlayLogEntry[]} */
export function withoutEndedWaits(entries) {
  /** @type {Set<number>} */
  const told = new Set();
  /** @type {PlayLogEntry[]} */
  const out = [];
  for (const e of entries) {
    const seq = isTruneSource(e.source) ? e.source.seq : null;
    if (isWaiting(e)) {
      if (seq === null || !told.has(seq)) out.push(e);
    } else {
      if (seq !== null) told.add(seq);
      out.push(e);
    }
  }
  return out;
}
