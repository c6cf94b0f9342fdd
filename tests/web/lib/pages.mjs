import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The pages as the server embeds them: the build bundles the page scripts and stages every served
// file (scripts/build's folder unless QUIBBET_PAGES_DIR names another build's).
export const PAGES_DIR = process.env.QUIBBET_PAGES_DIR ||
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../build/main/src/server/pages');

// A word list of the app's, as the records tool writes it for the overlay page (wire-records.js).
export function appWords(name) {
  const text = readFileSync(new URL('../../../src/server/pages/scripts/overlay/wire-records.js', import.meta.url), 'utf8');
  const list = text.match(new RegExp(`export const ${name} = (\\[[^\\]]*\\]);`));
  if (!list) throw new Error(`wire-records.js lists no ${name}`);
  return JSON.parse(list[1].replace(/'/g, '"').replace(/,\s*\]$/, ']'));
}
