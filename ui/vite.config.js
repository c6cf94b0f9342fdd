import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));

// scripts/build rebuilds the front end when any file listed here is newer than the build: the
// bundle also takes files from outside ui/, the text-effect module and its style sheet, which are
// kept once with the overlay page that serves them (src/server/pages) and built into both.
const BUNDLE_INPUTS = resolve(here, 'node_modules/.cache/quibbet-bundle-inputs');

function listBundleInputs() {
  return {
    name: 'list-bundle-inputs',
    apply: 'build',
    generateBundle() {
      const files = [...this.getModuleIds()]
        .filter((id) => id.startsWith('/') && !id.includes('/node_modules/'))
        .map((id) => id.replace(/\?.*$/, ''));
      mkdirSync(dirname(BUNDLE_INPUTS), { recursive: true });
      writeFileSync(BUNDLE_INPUTS, `${[...new Set(files)].sort().join('\n')}\n`);
    },
  };
}

// Font files keep short, stable names in the build (the hash is added after them).
const FONT_NAMES = [
  [/^baloo-2-latin-ext-wght-normal\./, 'baloo2-latin-ext'],
  [/^baloo-2-latin-wght-normal\./, 'baloo2-latin'],
  [/^inter-latin-opsz-normal\./, 'fx-inter'],
  [/^roboto-mono-latin-wght-normal\./, 'fx-mono'],
  [/^permanent-marker-latin-400-normal\./, 'fx-marker'],
];

function assetFileNames(info) {
  const name = info.names?.[0] ?? info.name ?? '';
  if (name.endsWith('.css')) return 'assets/index-[hash][extname]';
  for (const [pattern, short] of FONT_NAMES) if (pattern.test(name)) return `assets/${short}-[hash][extname]`;
  return 'assets/[name]-[hash][extname]';
}

export default defineConfig({
  base: '/',
  plugins: [listBundleInputs()],
  // JSX through esbuild's automatic runtime: no Babel plugin needed.
  esbuild: { jsx: 'automatic', jsxImportSource: 'react' },
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    // The translation tables other than English are chunks of their own, loaded on demand.
    rollupOptions: { output: { assetFileNames } },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{js,jsx}'],
    restoreMocks: true,
    setupFiles: ['tests/setup.js'],
    sequence: { hooks: 'list' },
    // A test waits on events, not time; the limit only catches a hang, so it has room for a
    // machine whose other suites hold every core.
    testTimeout: 60000,
    hookTimeout: 60000,
  },
});
