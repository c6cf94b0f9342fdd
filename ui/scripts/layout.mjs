// Which folder of ui/src may import which: the one rule the module graph and the lint share.
// Screens (every folder not named below) use app/, design/, shared/, i18n/ and themselves; design/,
// shared/ and i18n/ use only each other; files at the top of src/ are the windows' roots, which
// may import anything and which nothing imports.
import path from 'node:path';

export const ROOT = '(root)';
const COMMON = new Set(['app', 'design', 'shared', 'i18n']);
const BELOW_APP = new Set(['design', 'shared', 'i18n']);

// The folder of a file under src, ROOT for the top, or null outside src.
export function folderOf(src, file) {
  const rel = path.relative(src, file);
  if (rel.startsWith('..') || path.isAbsolute(rel)) return null;
  const parts = rel.split(path.sep);
  return parts.length === 1 ? ROOT : parts[0];
}

// Whether a folder holds a screen (its own view or window part) rather than shared code.
export const isScreen = (folder) => folder !== null && folder !== ROOT && !COMMON.has(folder);

// Why folder `from` may not import folder `to`, or null when it may.
export function importProblem(from, to) {
  if (from === to || from === null || to === null) return null;
  if (to === ROOT) return 'the window roots at the top of src/ are imported by nothing';
  if (from === ROOT) return null;
  if (BELOW_APP.has(from) && !BELOW_APP.has(to)) return `${from}/ uses only design/, shared/ and i18n/`;
  if (!COMMON.has(from) && !COMMON.has(to)) return `a screen imports no other screen (${from}/ -> ${to}/)`;
  return null;
}
