// Holds the front end's typedefs of the wire records to the back end's key tables. The records
// tool writes them from the tables (src/app/wire-records.js for the windows, the overlay page's
// pages/scripts/overlay/wire-records.js); the build writes its output into the build folder and
// never over these committed copies, and this check fails while a copy here differs from what the
// tool writes now, so a root, a record or a field added on either side is never left unchecked.
// The type checks (ui_types, ui_page_types) then hold every script to them.
// Usage: node scripts/check-contract.mjs <path of the `records` tool>
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const FILES = {
  windows: path.resolve(here, '../src/app/wire-records.js'),
  overlay: path.resolve(here, '../../src/server/pages/scripts/overlay/wire-records.js'),
};

const tool = process.argv[2];
if (!tool) throw new Error('usage: check-contract.mjs <records tool>');
const readers = JSON.parse(execFileSync(tool, ['--schema'], { encoding: 'utf8' })).readers;
const stale = [];
for (const reader of Object.keys(readers)) {
  const file = FILES[reader];
  if (!file) {
    stale.push(`the tool writes typedefs for "${reader}", which has no file here (scripts/check-contract.mjs)`);
    continue;
  }
  const written = execFileSync(tool, ['--jsdoc', reader], { encoding: 'utf8' });
  let held = '';
  try {
    held = readFileSync(file, 'utf8');
  } catch {
    // a missing file is as stale as a changed one
  }
  if (held !== written) stale.push(path.relative(process.cwd(), file));
}
if (stale.length) {
  console.error(
    `The front end's wire-record typedefs are not what the back end's key tables write; ` +
      `QUIBBET_REFRESH_RECORDS=1 scripts/build writes them, then commit the result:\n  ${stale.join('\n  ')}`,
  );
  process.exit(1);
}
console.log(`the typedefs of ${Object.keys(readers).join(' and ')} are what the key tables write`);
