#!/usr/bin/env node
// Writes the pages the local server serves into one folder, which the build then embeds:
//   node bundle.mjs <out-dir>
// The page scripts are ES modules under scripts/; each served script is one of them bundled into a
// classic script of the same name (/overlay.js, /text-effects.js, /qr.js), and a page whose script
// is inline holds the marker <script data-bundle="name.js"></script>, replaced by its bundle. The
// style sheets, the other pages and the fonts are served as they are.
// esbuild comes with the front end's packages (ui/node_modules), as Vite's own.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const SCRIPTS = path.join(HERE, 'scripts');
const SERVED_SCRIPTS = {
  'overlay.js': {},
  // A CommonJS host gets the module as its exports too. The line follows the bundle, where
  // `module` is the host's: inside it, esbuild would take the file for CommonJS and hide it.
  'text-effects.js': {
    footer: "if (typeof module === 'object' && module && module.exports) module.exports = globalThis.QuibbetFx;",
  },
  'qr.js': {},
};
const MARKER = /<script data-bundle="([\w.-]+\.js)"><\/script>/g;

const out = process.argv[2];
if (!out) {
  console.error('usage: node bundle.mjs <out-dir>');
  process.exit(2);
}

let esbuild;
try {
  esbuild = createRequire(path.join(HERE, '../../../ui/package.json'))('esbuild');
} catch (e) {
  console.error(`bundle.mjs: esbuild is missing from ui/node_modules (run npm ci in ui/): ${e.message}`);
  process.exit(1);
}

// Kept readable, as a streamer sees it in the browser source's developer tools; the target is
// what the streaming software's browser runs. A classic script is strict only when it says so, as
// the modules it is made of are. Paths in it are the sources' own, wherever the build runs.
async function bundle(entry, { footer } = {}) {
  const result = await esbuild.build({
    absWorkingDir: HERE,
    entryPoints: [path.join(SCRIPTS, entry)],
    bundle: true,
    format: 'iife',
    target: 'es2017',
    charset: 'utf8',
    legalComments: 'none',
    write: false,
    logLevel: 'warning',
    banner: { js: "'use strict';" },
    ...(footer ? { footer: { js: footer } } : {}),
  });
  return result.outputFiles[0].text;
}

const written = new Set();
// Unchanged files keep their time, so the embedding step sees no change.
function put(rel, bytes) {
  const file = path.join(out, rel);
  written.add(path.normalize(file));
  const data = typeof bytes === 'string' ? Buffer.from(bytes) : bytes;
  if (fs.existsSync(file) && fs.readFileSync(file).equals(data)) return;
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, data);
}

async function inlineScripts(html, page) {
  let found = false;
  const parts = [];
  let last = 0;
  for (const m of html.matchAll(MARKER)) {
    found = true;
    const code = await bundle(m[1]);
    // esbuild escapes "</script" inside strings; anything left would end the element early.
    if (/<\/script/i.test(code)) throw new Error(`${page}: the bundle of ${m[1]} holds "</script"`);
    parts.push(html.slice(last, m.index), `<script>\n${code}</script>`);
    last = m.index + m[0].length;
  }
  parts.push(html.slice(last));
  return found ? parts.join('') : html;
}

for (const [entry, options] of Object.entries(SERVED_SCRIPTS)) put(entry, await bundle(entry, options));

for (const e of fs.readdirSync(HERE, { withFileTypes: true })) {
  if (!e.isFile() || !/\.(html|css)$/.test(e.name)) continue;
  const text = fs.readFileSync(path.join(HERE, e.name), 'utf8');
  put(e.name, e.name.endsWith('.html') ? await inlineScripts(text, e.name) : text);
}
const fonts = path.join(HERE, 'fonts');
for (const name of fs.existsSync(fonts) ? fs.readdirSync(fonts) : []) {
  if (!name.startsWith('.')) put(path.join('fonts', name), fs.readFileSync(path.join(fonts, name)));
}

// Nothing from an earlier run stays behind to be embedded.
(function prune(dir) {
  if (!fs.existsSync(dir)) return;
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) prune(p);
    else if (!written.has(path.normalize(p))) fs.rmSync(p);
  }
})(out);
