// @ts-check
// The tip session and the streamer account: the live status, whether the app is signed in, the
// account record (read while signed in and again on "streamer-changed") and the account's
// language kept equal to the interface's.
import { useCallback, useEffect, useRef, useState } from 'react';
import * as bridge from './bridge.js';
import { api, unlistenLater } from './bridge.js';
import { toApiError } from '../shared/api-error.js';
import { holdsDeviceCredential } from '../shared/streamer.js';
import { clock } from '../shared/clock.js';

// A failed language update is tried again this many times, first after this wait.
export const LANGUAGE_RETRIES = 3;
export const LANGUAGE_RETRY_MS = 5000;

/**
 * @typedef {import('./records.js').StreamerRecord} StreamerRecord
 * @typedef {import('./records.js').ApiError} ApiError
 */

/** @param {StreamerRecord} read @param {StreamerRecord | null} held @returns {StreamerRecord} */
function keepNewerMenu(read, held) {
  if (!held?.menu || (held.menu.version ?? 0) <= (read?.menu?.version ?? 0)) return read;
  return { ...read, menu: held.menu };
}

/**
 * @param {object} deps
 * @param {import('./records.js').Settings | null} deps.settings
 * @param {string} deps.language
 * @param {import('./commands.js').CommandCache} deps.commandCache
 * @param {boolean} deps.isMain whether this window owns the requests the app sends on its own
 */
export function useStreamerState({ settings, language, commandCache, isMain }) {
  const [live, setLive] = useState(/** @type {import('./records.js').LiveStatus | null} */ (null));
  const [account, setAccount] = useState(
    /** @type {{ streamer: StreamerRecord | null, streamerError: ApiError | null }} */ ({
      streamer: null,
      streamerError: null,
    }),
  );
  const signedIn = holdsDeviceCredential(live);

  // Counts the records taken from the app's own answers (a menu change, a profile save).
  const adopted = useRef(0);
  const setStreamer = useCallback((/** @type {StreamerRecord | null} */ record) => {
    adopted.current += 1;
    setAccount((a) => ({ ...a, streamer: record }));
  }, []);
  const refreshStreamer = useCallback(async () => {
    const before = adopted.current;
    try {
      const record = await api.streamerGet();
      // A read that left before a menu change was answered can bring the menu from before it: the
      // newer menu stays, so no screen goes back to a price the streamer has just changed.
      setAccount((a) => ({
        streamer: before === adopted.current ? record : keepNewerMenu(record, a.streamer),
        streamerError: null,
      }));
    } catch (failure) {
      setAccount((a) => ({ ...a, streamerError: toApiError(failure) }));
    }
  }, []);

  // The live status is read at mount and again whenever signing in or out: the provider calls this
  // from an effect after its start-up subscriptions, which must come first.
  const readLive = useCallback(() => {
    let current = true;
    api.liveStatus().then(
      (l) => current && setLive(l),
      () => {},
    );
    return () => {
      current = false;
    };
  }, []);

  useEffect(() => {
    if (!signedIn) return undefined;
    refreshStreamer();
    const sub = bridge.onStreamerChanged(() => {
      refreshStreamer();
      commandCache.invalidate('streamer-changed');
    });
    return () => unlistenLater(sub);
  }, [signedIn, refreshStreamer, commandCache]);

  // Signed out, there is no account to show, whatever was read before.
  const streamer = signedIn ? account.streamer : null;
  const streamerError = signedIn ? account.streamerError : null;

  // The streamer account speaks the interface language. One request per language the interface
  // takes: an answer that leaves the language out or spells it its own way is taken as it is and
  // never asked again, and a failure is retried a few times, each wait twice the one before. A
  // newer language supersedes an older request and its retries. Only the main window sends it:
  // every window follows the same settings, and each would otherwise send its own copy.
  const languageSync = useRef({
    asked: '',
    ticket: 0,
    timer: /** @type {import('../shared/clock.js').TimerId | undefined} */ (undefined),
  });
  useEffect(() => {
    const sync = languageSync.current;
    if (!signedIn) {
      sync.asked = '';
      clock.clearTimeout(sync.timer);
    }
    if (!isMain || !signedIn || !streamer || !settings) return;
    if (sync.asked === language || streamer.settings?.language === language) return;
    sync.asked = language;
    clock.clearTimeout(sync.timer);
    const ticket = ++sync.ticket;
    const send = (/** @type {number} */ attempt) =>
      api.streamerSaveProfile({ settings: { language } }).then(
        (record) => ticket === sync.ticket && setStreamer(record),
        (failure) => {
          if (ticket !== sync.ticket) return;
          setAccount((a) => ({ ...a, streamerError: toApiError(failure) }));
          if (attempt < LANGUAGE_RETRIES)
            sync.timer = clock.setTimeout(() => send(attempt + 1), LANGUAGE_RETRY_MS * 2 ** attempt);
        },
      );
    send(0);
  }, [isMain, signedIn, settings, language, streamer, setStreamer]);
  useEffect(() => () => clock.clearTimeout(languageSync.current.timer), []);

  return { live, setLive, readLive, signedIn, streamer, streamerError, setStreamer, refreshStreamer };
}
