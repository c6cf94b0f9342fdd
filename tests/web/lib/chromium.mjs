// The Chromium the browser tests run: QUIBBET_CHROMIUM when set, else `chromium` on PATH. The
// suites' requirement (`CHOSEN QUIBBET_CHROMIUM=chromium`, cmake/test_needs.cmake) checks this
// same program before they run, so a suite never finds its browser missing only once it starts.
import { accessSync, constants, statSync } from 'node:fs';
import { delimiter, join } from 'node:path';

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    const file = join(dir || '.', name);
    try {
      accessSync(file, constants.X_OK);
      if (statSync(file).isFile()) return file;
    } catch {
      // not in this folder
    }
  }
  return null;
}

export const CHROMIUM = process.env.QUIBBET_CHROMIUM || onPath('chromium') || 'chromium';
