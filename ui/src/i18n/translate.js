// The translator: one flat table per language, looked up by dotted key.
import { isWindows } from './platform.js';

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// One pass over the template: a value that itself contains "{amount}" (a tipper's
// name, a card name) is shown as written, never substituted again.
export function fillPlaceholders(template, values) {
  if (!values) return template;
  return template.replace(PLACEHOLDER, (whole, name) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    return value === undefined ? whole : String(value);
  });
}

export function placeholdersOf(text) {
  return [...text.matchAll(PLACEHOLDER)].map((m) => m[1]).sort();
}

function lookup(table, key) {
  return table && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

// tables: code -> table, with "en" present. A code without a table uses English.
// windows: whether the ".win" wording applies (true on Windows and Linux, false on a Mac).
export function createTranslator(tables, code, windows = isWindows) {
  const english = tables.en;
  const table = Object.prototype.hasOwnProperty.call(tables, code) ? tables[code] : english;
  const t = (key, values) => {
    let text;
    if (windows) text = lookup(table, key + '.win');
    if (text === undefined) text = lookup(table, key);
    if (text === undefined && windows) text = lookup(english, key + '.win');
    if (text === undefined) text = lookup(english, key);
    if (text === undefined) text = key;
    return fillPlaceholders(text, values);
  };
  t.language = table === english ? 'en' : code;
  return t;
}
