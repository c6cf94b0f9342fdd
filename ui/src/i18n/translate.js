// The translator: one flat table per language, looked up by dotted key.
//
// A text may hold plural blocks, "{n, plural, one {{n} card} other {{n} cards}}": the branch is
// picked by the language's own rules (Intl.PluralRules) for the value of n, an exact "=0" branch
// first; inside a branch {n} and the other placeholders are filled as anywhere else.
import { isWindows } from './platform.js';
import { formatNumber } from './numbers.js';

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;
const PLURAL_START = /\{([A-Za-z0-9_]+),\s*plural,/g;
const SELECTOR = /^\s*(=\d+|zero|one|two|few|many|other)\s*\{/;

/** @typedef {Record<string, string>} Table  one language's texts by dotted key */
/** @typedef {Record<string, unknown>} Values  what a text's placeholders are filled with */
/** @typedef {{ name: string, forms: Record<string, string> }} PluralBlock */
/** @typedef {((key: string, values?: Values) => string) & { language: string }} Translator */

// The text from `open` (just past a "{") to its matching "}"; -1 when unbalanced.
/** @param {string} text @param {number} open */
function closing(text, open) {
  let depth = 1;
  for (let i = open; i < text.length; ++i) {
    if (text[i] === '{') depth += 1;
    else if (text[i] === '}' && --depth === 0) return i;
  }
  return -1;
}

// A text as pieces: plain strings and {name, forms: {selector: text}} for each plural block.
// A block that does not parse stays plain text, so a broken table shows as written.
/** @param {string} text @returns {Array<string | PluralBlock>} */
export function parsePlurals(text) {
  /** @type {Array<string | PluralBlock>} */
  const pieces = [];
  let at = 0;
  PLURAL_START.lastIndex = 0;
  for (let m; (m = PLURAL_START.exec(text));) {
    /** @type {Record<string, string>} */
    const forms = {};
    let i = m.index + m[0].length;
    let ok = false;
    for (;;) {
      const rest = text.slice(i);
      const end = rest.match(/^\s*\}/);
      if (end) {
        i += end[0].length;
        ok = Object.keys(forms).length > 0;
        break;
      }
      const sel = rest.match(SELECTOR);
      if (!sel) break;
      const open = i + sel[0].length;
      const close = closing(text, open);
      if (close < 0) break;
      forms[sel[1]] = text.slice(open, close);
      i = close + 1;
    }
    if (!ok) continue;
    if (m.index > at) pieces.push(text.slice(at, m.index));
    pieces.push({ name: m[1], forms });
    at = i;
    PLURAL_START.lastIndex = i;
  }
  if (at < text.length) pieces.push(text.slice(at));
  return pieces;
}

// One pass over the template: a value that itself contains "{amount}" (a tipper's
// name, a card name) is shown as written, never substituted again. A number with a fraction
// takes the language's decimal sign ("1,5 s"); whole numbers stay as they are, since ports,
// years and counts read wrong with grouping.
/** @param {string} template @param {Values} [values] @param {string} [language] */
export function fillPlaceholders(template, values, language = 'en') {
  if (!values) return template;
  return template.replace(PLACEHOLDER, (/** @type {string} */ whole, /** @type {string} */ name) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    if (value === undefined) return whole;
    if (typeof value === 'number' && Number.isFinite(value) && !Number.isInteger(value))
      return formatNumber(value, language, { maxDecimals: 20, grouping: false });
    return String(value);
  });
}

// The names a text takes, plural blocks and their branches included; each once, sorted.
/** @param {string} text */
export function placeholdersOf(text) {
  const names = new Set();
  for (const piece of parsePlurals(text)) {
    if (typeof piece === 'string') {
      for (const m of piece.matchAll(PLACEHOLDER)) names.add(m[1]);
    } else {
      names.add(piece.name);
      for (const form of Object.values(piece.forms)) for (const m of form.matchAll(PLACEHOLDER)) names.add(m[1]);
    }
  }
  return [...names].sort();
}

/** @param {Table | undefined} table @param {string} key */
function lookup(table, key) {
  return table && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

// tables: code -> table, with "en" present. A code without a table uses English.
// windows: whether the ".win" wording applies (true on Windows and Linux, false on a Mac).
/** @param {Record<string, Table>} tables @param {string} code @returns {Translator} */
export function createTranslator(tables, code, windows = isWindows) {
  const english = tables.en;
  const table = Object.prototype.hasOwnProperty.call(tables, code) ? tables[code] : english;
  const language = table === english ? 'en' : code;
  const rules = new Intl.PluralRules(language);
  /** @type {Map<string, Array<string | PluralBlock>>} */
  const parsed = new Map();
  /** @param {PluralBlock} piece @param {Values} [values] */
  const choose = (piece, values) => {
    const raw = values?.[piece.name];
    const n = typeof raw === 'number' ? raw : Number(raw);
    if (raw === undefined || raw === null || raw === '' || !Number.isFinite(n)) return piece.forms.other ?? '';
    return piece.forms[`=${n}`] ?? piece.forms[rules.select(n)] ?? piece.forms.other ?? '';
  };
  /** @param {string} key @param {Values} [values] */
  const t = (key, values) => {
    let text;
    if (windows) text = lookup(table, key + '.win');
    if (text === undefined) text = lookup(table, key);
    if (text === undefined && windows) text = lookup(english, key + '.win');
    if (text === undefined) text = lookup(english, key);
    if (text === undefined) text = key;
    if (text.includes('plural')) {
      if (!parsed.has(text)) parsed.set(text, parsePlurals(text));
      text = /** @type {Array<string | PluralBlock>} */ (parsed.get(text))
        .map((p) => (typeof p === 'string' ? p : choose(p, values)))
        .join('');
    }
    return fillPlaceholders(text, values, language);
  };
  t.language = language;
  return t;
}
