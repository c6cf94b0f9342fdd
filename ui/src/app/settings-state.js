// @ts-check
// The settings as the window holds them, and the save queue: saves run one after the other and
// each builds its record from the newest one when its turn comes.
import { useCallback, useRef, useState } from 'react';
import { api } from './bridge.js';
import { failureText } from '../shared/api-error.js';
import { diffSettings, mergeSettings } from './settings-merge.js';

/**
 * @typedef {import('./records.js').Settings} Settings
 * @typedef {import('./context-value.js').AppActions} AppActions
 */

/**
 * @param {object} deps
 * @param {import('./context-value.js').LatestRef} deps.latest
 * @param {AppActions['reportError']} deps.reportError
 * @param {(problems: Record<string, string> | undefined) => void} deps.patchHotkeyErrors
 */
export function useSettingsState({ latest, reportError, patchHotkeyErrors }) {
  const [settings, setSettingsState] = useState(/** @type {Settings | null} */ (null));
  // The newest record known, updated at once on every save and every settings event: the merge
  // base of the saves that wait.
  const newest = useRef(/** @type {Settings | null} */ (null));
  const chain = useRef(/** @type {Promise<Settings | undefined>} */ (Promise.resolve(undefined)));

  const acceptSettings = useCallback((/** @type {Settings} */ record) => {
    newest.current = record;
    setSettingsState(record);
  }, []);

  // A failure is shown here and the save resolves undefined: it never rejects, so no caller
  // shows it again.
  const queueSave = useCallback(
    (/** @type {(base: Settings | null) => Settings | undefined} */ makeRecord) => {
      const run = async () => {
        const record = makeRecord(newest.current);
        if (!record) return undefined;
        try {
          const answer = await api.saveSettings(record);
          patchHotkeyErrors(answer.hotkeyProblems);
          acceptSettings(answer.saved);
          return answer.saved;
        } catch (failure) {
          reportError(failure, failureText(failure));
          return undefined;
        }
      };
      const result = chain.current.then(run, run);
      chain.current = result;
      return result;
    },
    [acceptSettings, reportError, patchHotkeyErrors],
  );

  // A whole record: what differs from the settings shown is merged into the newest record.
  /** @type {AppActions['saveSettings']} */
  const saveSettings = useCallback(
    (next) => {
      const difference = diffSettings(latest.current.settings, next);
      return queueSave((base) => mergeSettings(base ?? next, difference));
    },
    [queueSave, latest],
  );

  // Only the keys given (objects merged key by key, lists replaced), merged into the newest
  // record: a control that commits one value cannot bring back stale values of others. Nothing
  // is saved before settings have loaded.
  /** @type {AppActions['patchSettings']} */
  const patchSettings = useCallback(
    (patch) => queueSave((base) => (base ? mergeSettings(base, patch) : undefined)),
    [queueSave],
  );

  return { settings, acceptSettings, saveSettings, patchSettings };
}
