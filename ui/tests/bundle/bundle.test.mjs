// The build output that the host embeds: one page, the mark, one script, one style sheet, five
// fonts, the two flags too large to inline and a script per translation table other than
// English (loaded on demand), each asset under a content-hashed name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { DIST } from '../lib/screen.mjs';

const TABLES = join(DIST, '../src/i18n/tables');

const skip = existsSync(join(DIST, 'index.html')) ? false : 'ui/dist missing (npm run build)';

test('the build makes the eleven embedded files', { skip }, () => {
  const assets = readdirSync(join(DIST, 'assets')).sort();
  const tables = readdirSync(TABLES)
    .filter((f) => f !== 'en.json')
    .map((f) => f.replace(/\.json$/, '-{hash}.js'));
  const shapes = assets
    .map((f) => f.replace(/-[A-Za-z0-9_-]{8}\./, '-{hash}.'))
    .filter((f) => !tables.includes(f))
    .sort();
  assert.equal(assets.length - shapes.length, tables.length, 'one script per table other than English');
  assert.deepEqual(shapes, [
    'baloo2-latin-ext-{hash}.woff2',
    'baloo2-latin-{hash}.woff2',
    'br-{hash}.svg',
    'es-{hash}.svg',
    'fx-inter-{hash}.woff2',
    'fx-marker-{hash}.woff2',
    'fx-mono-{hash}.woff2',
    'index-{hash}.css',
    'index-{hash}.js',
  ]);
  assert.deepEqual(readdirSync(DIST).sort(), ['assets', 'favicon.svg', 'index.html']);
  const html = readFileSync(join(DIST, 'index.html'), 'utf8');
  const js = assets.find((f) => /^index-.*\.js$/.test(f));
  const css = assets.find((f) => f.endsWith('.css'));
  assert.match(html, new RegExp(`<script type="module" crossorigin src="/assets/${js}"></script>`));
  assert.match(html, new RegExp(`href="/assets/${css}"`));
  assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  const style = readFileSync(join(DIST, 'assets', css), 'utf8');
  for (const font of assets.filter((f) => f.endsWith('.woff2'))) assert.ok(style.includes(`/assets/${font}`), font);
});
