// @ts-check
// The tip session and the streamer account: the live status, whether the app is signed in, the
// account record (read while signed in and again on "streamer-changed") and the account's
// language kept equal to the interface's.
import { useCallback, useEffect, useRef, useState } from 'react';
import * as bridge from './bridge.js';
import { api, unlistenLater } from './bridge.js';
import { toApiError } from '../shared/api-error.js';
import { holdsDeviceCredential } from '../shared/streamer.js';

/**
 * @typedef {import('./records.js').StreamerRecord} StreamerRecord
 * @typedef {import('./records.js').ApiError} ApiError
 */

/**
 * @param {object} deps
 * @param {import('./records.js').Settings | null} deps.settings
 * @param {string} deps.language
 * @param {import('./commands.js').CommandCache} deps.commandCache
 */
export function useStreamerState({ settings, language, commandCache }) {
  const [live, setLive] = useState(/** @type {import('./records.js').LiveStatus | null} */ (null));
  const [account, setAccount] = useState(/** @type {{ streamer: StreamerRecord | null, streamerError: ApiError | null }} */ ({ streamer: null, streamerError: null }));
  const signedIn = holdsDeviceCredential(live);

  const setStreamer = useCallback((/** @type {StreamerRecord | null} */ record) => setAccount((a) => ({ ...a, streamer: record })), []);
  const refreshStreamer = useCallback(async () => {
    try {
      const record = await api.streamerGet();
      setAccount({ streamer: record, streamerError: null });
    } catch (failure) {
      setAccount((a) => ({ ...a, streamerError: toApiError(failure) }));
    }
  }, []);

  // The live status is read at mount and again whenever signing in or out: the provider calls this
  // from an effect after its start-up subscriptions, which must come first.
  const readLive = useCallback(() => {
    let current = true;
    api.liveStatus().then((l) => current && setLive(l), () => {});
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

  // The streamer account speaks the interface language; a newer change supersedes an older one.
  const languageSync = useRef(0);
  useEffect(() => {
    if (!signedIn || !streamer || !settings) return;
    if (streamer.settings?.language === language) return;
    const ticket = ++languageSync.current;
    api.streamerSaveProfile({ settings: { language } }).then(
      (record) => ticket === languageSync.current && setStreamer(record),
      (failure) => ticket === languageSync.current && setAccount((a) => ({ ...a, streamerError: toApiError(failure) })),
    );
  }, [signedIn, settings, language, streamer, setStreamer]);

  return { live, setLive, readLive, signedIn, streamer, streamerError, setStreamer, refreshStreamer };
}
