#!/usr/bin/env node
// Checks the translation tables against the English one: the same keys, the same
// placeholders per key, the ".win" variants, the brand names kept, no empty texts, every plural
// form the language's rules need, and the typography checks of TYPOGRAPHY.
// Usage: node ui/scripts/check-translations.mjs [tables folder]
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parsePlurals, placeholdersOf } from '../src/i18n/translate.js';

const here = dirname(fileURLToPath(import.meta.url));
const i18n = resolve(here, '../src/i18n');

const WINDOWS_KEYS = [
  'live.todayLocal.win', 'library.selectHint.win', 'connections.remote.hint.win', 'tips.playerToggle.win',
  'tips.player.other.win', 'tips.player.none.win', 'settings.launchAtLoginHint.win',
  'settings.audio.viaDeviceHint.win', 'settings.audio.voiceOutHint.win', 'settings.audio.getBlackhole.win',
];
// Names that stay as they are in every language.
const FIXED_TERMS = ['Quibbet', 'OBS', 'Twitch', 'StreamElements', 'Streamlabs'];

const placeholders = (text) => placeholdersOf(text).join(',');

// Per language, what a text must not hold: [pattern, what is wrong].
const TYPOGRAPHY = {
  // French puts a no-break space before high punctuation and inside guillemets.
  fr: [
    // (a "!" or "?" before a word is a chat command, "!boom")
    [/ [:;!?](?![\p{L}\p{N}{])| »/u, 'a plain space before high punctuation (use a no-break space)'],
    [/«(?![\u00a0\u202f])/, 'no no-break space after «'],
    [/[^\s\u00a0\u202f/\d][;!?»]|[^\s\u00a0\u202f/\d]:(?=\s|$)/u, 'no space before high punctuation'],
  ],
  ja: [[/:(?![/\d])/, 'a Latin colon (use ：)']],
  // "meme" is a body part in Turkish; the word is "mim".
  tr: [[/\bmeme/i, '"meme" (use "mim")']],
};

// The problems of the tables in `tablesDir`, one line each, and a summary. `shipped`: the
// product's own tables, which must also hold the Windows variants the screens ask for.
export function checkTranslations(tablesDir, { shipped = true } = {}) {
  const errors = [];
  const fail = (file, message) => errors.push(`${file}: ${message}`);

  // Plural blocks of a text against the forms the language needs. A language with one form may
  // write the sentence without a block.
  function checkPlurals(file, code, key, text, englishText) {
    const needed = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
    const blocks = parsePlurals(text).filter((p) => typeof p !== 'string');
    const englishBlocks = englishText === undefined ? [] : parsePlurals(englishText).filter((p) => typeof p !== 'string');
    if (text.includes('plural,') && !blocks.length) fail(file, `${key}: a plural block that does not parse`);
    for (const block of blocks) {
      const forms = Object.keys(block.forms).filter((f) => !f.startsWith('='));
      for (const form of needed) if (!forms.includes(form)) fail(file, `${key}: lacks the plural form "${form}" of {${block.name}}`);
      for (const form of forms) if (!needed.includes(form)) fail(file, `${key}: "${form}" is not a plural form of ${code}`);
    }
    if (needed.length > 1) {
      for (const eb of englishBlocks) {
        if (!blocks.some((b) => b.name === eb.name)) fail(file, `${key}: {${eb.name}} needs a plural block`);
      }
    }
  }

  function readTable(file) {
    let table;
    try {
      table = JSON.parse(readFileSync(join(tablesDir, file), 'utf8'));
    } catch (e) {
      fail(file, `cannot read: ${e.message}`);
      return null;
    }
    if (!table || typeof table !== 'object' || Array.isArray(table)) {
      fail(file, 'is not a flat object of texts');
      return null;
    }
    for (const [key, text] of Object.entries(table)) {
      if (typeof text !== 'string') fail(file, `${key}: the text is not a string`);
    }
    return table;
  }

  function checkTexts(file, code, table) {
    for (const [key, text] of Object.entries(table)) {
      if (typeof text !== 'string') continue;
      checkPlurals(file, code, key, text, english?.[key]);
      for (const [pattern, what] of TYPOGRAPHY[code] || []) if (pattern.test(text)) fail(file, `${key}: ${what}: ${JSON.stringify(text)}`);
    }
  }

  const languages = JSON.parse(readFileSync(join(i18n, 'languages.json'), 'utf8')).map((l) => l.code);
  const english = readTable('en.json');
  if (!english) return { errors, summary: '' };
  checkTexts('en.json', 'en', english);
  const keys = Object.keys(english);

  // ("online.cat.win" is the category "win", not a variant.)
  // (the Windows variants are those the screens ask for: checked in the shipped tables only)
  for (const key of shipped ? WINDOWS_KEYS : []) {
    if (!(key in english)) fail('en.json', `lacks the Windows variant ${key}`);
    else if (!(key.slice(0, -4) in english)) fail('en.json', `${key} has no key without ".win"`);
  }

  const files = readdirSync(tablesDir).filter((f) => f.endsWith('.json') && f !== 'en.json').sort();
  for (const file of files) {
    const code = file.slice(0, -5);
    if (!languages.includes(code)) fail(file, `"${code}" is not in the language list`);
    const table = readTable(file);
    if (!table) continue;
    checkTexts(file, code, table);
    for (const key of keys) {
      if (!(key in table)) {
        fail(file, `missing ${key}`);
        continue;
      }
      const text = table[key];
      if (typeof text !== 'string') continue;
      const en = english[key];
      if (placeholders(text) !== placeholders(en)) {
        fail(file, `${key}: placeholders {${placeholders(text)}} differ from English {${placeholders(en)}}`);
      }
      if (en !== '' && text.trim() === '') fail(file, `${key}: empty text`);
      for (const term of FIXED_TERMS) {
        if (en.includes(term) && !text.includes(term)) fail(file, `${key}: "${term}" is missing`);
      }
    }
    for (const key of Object.keys(table)) {
      if (!(key in english)) fail(file, `extra key ${key}`);
    }
  }

  const absent = languages.filter((c) => c !== 'en' && !files.includes(`${c}.json`));
  let summary = `${files.length + 1} tables, ${keys.length} keys each: OK`;
  if (absent.length) summary += `\nlanguages without a table (English is shown): ${absent.join(', ')}`;
  return { errors, summary };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2] ? resolve(process.argv[2]) : join(i18n, 'tables');
  const { errors, summary } = checkTranslations(dir, { shipped: !process.argv[2] });
  if (errors.length) {
    console.error(errors.join('\n'));
    console.error(`${errors.length} problem(s) in the translation tables`);
    process.exit(1);
  }
  console.log(summary);
}
