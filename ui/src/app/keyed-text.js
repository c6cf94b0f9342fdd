// @ts-check
// Back-end messages the windows translate: a translation key beginning "err.", alone or followed
// by its arguments as a JSON object (`err.import.tooLarge{"name":"Big Song"}`). Several may come
// joined by "; " (an import that failed for every file), beside plain English parts (an
// activity detail); an argument may itself be such a message.

const KEY = /^err\.[A-Za-z0-9_]+(?:\.[A-Za-z0-9_]+)*/;
const JOIN = '; ';

/**
 * @typedef {import('../i18n/translate.js').Translator} Translator
 * @typedef {{ key: string, args: Record<string, unknown> }} KeyedPart
 */

// The end (exclusive) of the JSON object that starts at `open`, or -1.
/** @param {string} text @param {number} open */
function objectEnd(text, open) {
  let depth = 0;
  let inString = false;
  for (let i = open; i < text.length; ++i) {
    const c = text[i];
    if (inString) {
      if (c === '\\') ++i;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === '{') ++depth;
    else if (c === '}' && --depth === 0) return i + 1;
  }
  return -1;
}

// One keyed message at `at`: {key, args, end}, or null when none starts there or it does not
// end where a part ends.
/** @param {string} text @param {number} at @returns {(KeyedPart & { end: number }) | null} */
function keyedAt(text, at) {
  const m = KEY.exec(text.slice(at));
  if (!m) return null;
  let end = at + m[0].length;
  /** @type {unknown} */
  let args = {};
  if (text[end] === '{') {
    const close = objectEnd(text, end);
    if (close < 0) return null;
    try {
      args = JSON.parse(text.slice(end, close));
    } catch {
      return null;
    }
    if (!args || typeof args !== 'object' || Array.isArray(args)) return null;
    end = close;
  }
  if (end !== text.length && !text.startsWith(JOIN, end)) return null;
  return { key: m[0], args: /** @type {Record<string, unknown>} */ (args), end };
}

// The parts of a text: {key, args} for each keyed message, a string for each plain part.
/** @param {unknown} text @returns {Array<KeyedPart | string>} */
export function parseKeyed(text) {
  /** @type {Array<KeyedPart | string>} */
  const parts = [];
  const s = String(text ?? '');
  let at = 0;
  while (at <= s.length) {
    const keyed = keyedAt(s, at);
    if (keyed) {
      parts.push({ key: keyed.key, args: keyed.args });
      at = keyed.end + JOIN.length;
      continue;
    }
    const next = s.indexOf(JOIN, at);
    parts.push(s.slice(at, next < 0 ? s.length : next));
    if (next < 0) break;
    at = next + JOIN.length;
  }
  return parts;
}

/** @param {unknown} text */
export const hasKeyed = (text) => parseKeyed(text).some((p) => typeof p !== 'string');

/** @param {Translator} t @param {KeyedPart | string} part */
function translatePart(t, part) {
  if (typeof part === 'string') return part;
  /** @type {Record<string, unknown>} */
  const values = {};
  for (const [name, value] of Object.entries(part.args))
    values[name] = typeof value === 'string' && hasKeyed(value) ? keyedText(t, value) : value;
  return t(part.key, values);
}

// The text with every keyed message translated; plain parts stay as they are.
/** @param {Translator} t @param {unknown} text @returns {string} */
export function keyedText(t, text) {
  return parseKeyed(text)
    .map((part) => translatePart(t, part))
    .join(JOIN);
}

// The key the desktop holds a shortcut on instead of the one typed, from the shortcut's mark in
// the status; null for any other mark.
/** @param {unknown} mark @returns {string | null} */
export function desktopHeldKey(mark) {
  const part = parseKeyed(mark).find((p) => typeof p !== 'string' && p.key === 'err.hotkeyMoved');
  const key = typeof part === 'object' ? part.args.key : null;
  return typeof key === 'string' ? key : null;
}

// What the back end sent beside its lines for "Details" (the failed step, its file and the
// system's own words), one line each; "" when none came.
/** @param {unknown} text @returns {string} */
export const keyedDetail = (text) =>
  keyedParts(text)
    .flatMap((p) => (typeof p.args.detail === 'string' ? [p.args.detail] : []))
    .join('\n');

// The keyed messages of a text, for callers that act on a kind of message.
/** @param {unknown} text @returns {KeyedPart[]} */
export const keyedParts = (text) => parseKeyed(text).filter((p) => typeof p !== 'string');
