// @ts-check
// The shared file import: the add view's picker and files dropped on the board.
import { api } from './bridge.js';
import { keyedText, parseKeyed } from './keyed-text.js';
import { failureText } from '../shared/api-error.js';
import { isExpectedFailure } from './report-error.js';

// An import where every file failed is refused as a whole, with the files' problems joined: those
// lines, or null for a failure of another kind.
/** @param {unknown} failure @returns {string[] | null} */
function everyFileFailed(failure) {
  const parts = parseKeyed(failureText(failure));
  if (!parts.every((p) => typeof p !== 'string' && p.key.startsWith('err.import.'))) return null;
  return parts.map((p) =>
    typeof p === 'string' ? p : p.key + (Object.keys(p.args).length ? JSON.stringify(p.args) : ''),
  );
}

/**
 * `ctx.t` is read when the outcome is told, so a window whose language arrived while the files
 * were read tells it in that language.
 * @param {Pick<import('./context-value.js').AppActions, 'guard' | 'addItems' | 'notify'> & { t: import('./context-value.js').Translate }} ctx
 * @param {string[] | null | undefined} paths
 */
export async function importFilePaths(ctx, paths) {
  const { guard, addItems, notify } = ctx;
  if (!paths || !paths.length) return;
  const answer = await guard(async () => {
    try {
      return await api.importFiles(paths);
    } catch (failure) {
      const errors = everyFileFailed(failure);
      if (!errors) throw failure;
      return { items: [], errors };
    }
  });
  if (answer === undefined) return;
  const items = answer?.items || [];
  const errors = answer?.errors || [];
  if (items.length) addItems(items);
  const { t } = ctx;
  if (errors.length) {
    const shown = errors.slice(0, 3).map((e) => keyedText(t, e));
    const reasons = [...shown, ...(errors.length > 3 ? ['…'] : [])].join('; ');
    // Files the streamer picked that cannot be used are theirs to replace, not a bug to report.
    notify(t('library.importPartial', { n: items.length, failed: errors.length, reasons }), 'error', {
      report: !errors.every(isExpectedFailure),
    });
  } else if (items.length === 1) {
    notify(t('library.importedOne', { name: items[0].name }), 'ok');
  } else if (items.length > 1) {
    notify(t('library.imported', { n: items.length }), 'ok');
  }
}
