import path from 'node:path';
import { fileURLToPath } from 'node:url';

// The page sources, straight from the tree the server embeds.
export const PAGES_DIR = process.env.QUIBBET_PAGES_DIR ||
  path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../src/server/pages');
