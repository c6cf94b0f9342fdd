// The build output that the host embeds: one page, the mark, one script, one style sheet, five
// fonts and the two flags too large to inline, each asset under a content-hashed name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { DIST } from '../lib/screen.mjs';

const skip = existsSync(join(DIST, 'index.html')) ? false : 'ui/dist missing (npm run build)';

test('the build makes the eleven embedded files', { skip }, () => {
  const assets = readdirSync(join(DIST, 'assets')).sort();
  const shapes = assets.map((f) => f.replace(/-[A-Za-z0-9_-]{8}\./, '-{hash}.')).sort();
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
  const js = assets.find((f) => f.endsWith('.js'));
  const css = assets.find((f) => f.endsWith('.css'));
  assert.match(html, new RegExp(`<script type="module" crossorigin src="/assets/${js}"></script>`));
  assert.match(html, new RegExp(`href="/assets/${css}"`));
  assert.match(html, /<body>\s*<div id="root"><\/div>\s*<\/body>/);
  const style = readFileSync(join(DIST, 'assets', css), 'utf8');
  for (const font of assets.filter((f) => f.endsWith('.woff2'))) assert.ok(style.includes(`/assets/${font}`), font);
});
