// The settings as the window holds them, and the save queue: saves run one after the other and
// each builds its record from the newest one when its turn comes.
import { useCallback, useRef, useState } from 'react';
import { api } from './bridge.js';
import { failureText } from '../shared/api-error.js';
import { diffSettings, mergeSettings } from './settings-merge.js';

export function useSettingsState({ latest, reportError, patchHotkeyErrors }) {
  const [settings, setSettingsState] = useState(null);
  // The newest record known, updated at once on every save and every settings event: the merge
  // base of the saves that wait.
  const newest = useRef(null);
  const chain = useRef(Promise.resolve());

  const acceptSettings = useCallback((record) => {
    newest.current = record;
    setSettingsState(record);
  }, []);

  // A failure is shown here and the save resolves undefined: it never rejects, so no caller
  // shows it again.
  const queueSave = useCallback(
    (makeRecord) => {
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
  const patchSettings = useCallback((patch) => queueSave((base) => (base ? mergeSettings(base, patch) : undefined)), [queueSave]);

  return { settings, acceptSettings, saveSettings, patchSettings };
}
