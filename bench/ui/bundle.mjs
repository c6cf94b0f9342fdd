#!/usr/bin/env node
// The JavaScript the main window fetches before its first screen: the page's module script and
// every chunk it imports statically, gzipped, against the 250 kB budget and against the 536 kB
// of the build that carried all 22 translation tables in its one script. The tables loaded on
// demand are listed apart.
//
// Not a test: run after a front-end build (scripts/build or `npm --prefix ui run build`):
//   node bench/ui/bundle.mjs [ui/dist]
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(process.argv[2] || join(here, '../../ui/dist'));
const BUDGET = 250_000;
const BASELINE = 536_000;

const html = readFileSync(join(dist, 'index.html'), 'utf8');
const entries = [...html.matchAll(/<script type="module"[^>]*src="\/([^"]+)"/g), ...html.matchAll(/rel="modulepreload"[^>]*href="\/([^"]+)"/g)].map(
  (m) => m[1],
);

// Follows static imports only: a dynamic import() is not part of the first load.
const STATIC_IMPORT = /(?:^|[;}\n])\s*import\s*(?:[\w$*{}\s,]+from\s*)?["'](\.\/[^"']+\.js)["']/g;
const first = new Set();
const visit = (file) => {
  if (first.has(file)) return;
  first.add(file);
  const text = readFileSync(join(dist, file), 'utf8');
  for (const m of text.matchAll(STATIC_IMPORT)) visit(join(dirname(file), m[1]));
};
entries.forEach(visit);

const gz = (file) => gzipSync(readFileSync(join(dist, file))).length;
const kb = (n) => `${(n / 1000).toFixed(1)} kB`;
let total = 0;
for (const file of first) {
  const size = gz(file);
  total += size;
  console.log(`first load  ${file.padEnd(32)} ${kb(size)} gzip`);
}
const lazy = readdirSync(join(dist, 'assets')).filter((f) => f.endsWith('.js') && !first.has(`assets/${f}`));
const lazySizes = lazy.map((f) => gz(`assets/${f}`));
console.log(`on demand   ${lazy.length} chunks, largest ${kb(Math.max(0, ...lazySizes))}, together ${kb(lazySizes.reduce((a, b) => a + b, 0))} gzip`);
console.log(`first-load JS: ${kb(total)} gzip; budget ${kb(BUDGET)} (${((total / BUDGET) * 100).toFixed(0)} %); ratio to baseline ${kb(BASELINE)}: ${(total / BASELINE).toFixed(2)}`);
process.exitCode = total <= BUDGET ? 0 : 1;
