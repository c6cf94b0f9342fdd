#!/usr/bin/env node
// Runs the front-end benchmarks of this folder (*.bench.jsx) in jsdom with the front end's own
// Vitest set-up: the files live outside ui/, so React is taken from ui/node_modules.
//
// Not a test: run by hand after scripts/setup:
//   node bench/ui/run_vitest.mjs [name filter]
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '../../ui');
const { startVitest } = await import(pathToFileURL(join(ui, 'node_modules/vitest/dist/node.js')).href);
const vitest = await startVitest(
  'test',
  process.argv.slice(2),
  { root: ui, config: join(ui, 'vite.config.js'), dir: here, include: ['**/*.bench.jsx'], run: true, watch: false, silent: false },
  {
    server: { fs: { allow: [resolve(here, '../..')] } },
    resolve: { alias: [{ find: /^(react|react-dom)(\/.*)?$/, replacement: join(ui, 'node_modules/$1$2') }] },
  },
);
await vitest?.close();
