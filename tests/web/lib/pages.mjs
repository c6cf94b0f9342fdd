import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The pages as the server embeds them: the build bundles the page scripts and stages every served
// file (scripts/build's folder unless QUIBBET_PAGES_DIR names another build's).
export const PAGES_DIR = process.env.QUIBBET_PAGES_DIR ||
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../build/main/src/server/pages');
