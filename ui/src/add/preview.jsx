// The search views' shared pieces: the preview player and the licence chip.
import { useCallback, useEffect, useRef, useState } from 'react';

import { licenceChipClass } from './logic.js';
import { useLatest } from '../shared/hooks.js';
import { useTranslate } from '../i18n/index.js';

// Stops an audio element and lets go of its source.
/** @param {HTMLAudioElement | null} el */
export function silence(el) {
  if (!el) return;
  el.pause();
  el.removeAttribute('src');
  el.load();
}

// One audio element per search view, made on first use and dropped when the view goes.
/**
 * @param {(message: string) => void} onError
 * @returns {{ playingId: string | null, toggle: (hit: import('../app/records.js').OnlineResult) => void, stop: () => void }}
 */
export function usePreviewPlayer(onError) {
  const audio = useRef(/** @type {HTMLAudioElement | null} */ (null));
  const [playingId, setPlayingId] = useState(/** @type {string | null} */ (null));
  const playing = useLatest(playingId);

  const stop = useCallback(() => {
    silence(audio.current);
    setPlayingId(null);
  }, []);

  const toggle = useCallback(
    (/** @type {import('../app/records.js').OnlineResult} */ hit) => {
      if (playing.current === hit.id) {
        stop();
        return;
      }
      if (!audio.current) {
        audio.current = new Audio();
        audio.current.addEventListener('ended', () => setPlayingId(null));
      }
      const el = audio.current;
      el.pause();
      el.src = hit.previewUrl;
      setPlayingId(hit.id);
      Promise.resolve()
        .then(() => el.play())
        .catch((e) => {
          setPlayingId(null);
          onError(e?.message || String(e));
        });
    },
    [stop, onError, playing],
  );

  useEffect(
    () => () => {
      silence(audio.current);
      audio.current = null;
    },
    [],
  );
  return { playingId, toggle, stop };
}

/** @param {{ licence: string }} props */
export function LicenseChip({ licence }) {
  const t = useTranslate();
  return (
    <span className={`chip ${licenceChipClass(licence)}`}>
      {licence === 'unknown' ? t('online.unknownLicense') : licence}
    </span>
  );
}
