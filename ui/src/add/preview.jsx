// The search views' shared pieces: the preview player and the licence chip.
import { useCallback, useEffect, useRef, useState } from 'react';

import { licenceChipClass } from './logic.js';
import { useLatest } from '../shared/hooks.js';
import { useTranslate } from '../i18n/index.js';

// Stops an audio element and lets go of its source.
export function silence(el) {
  if (!el) return;
  el.pause();
  el.removeAttribute('src');
  el.load();
}

// One audio element per search view, made on first use and dropped when the view goes.
export function usePreviewPlayer(onError) {
  const audio = useRef(null);
  const [playingId, setPlayingId] = useState(null);
  const playing = useLatest(playingId);

  const stop = useCallback(() => {
    silence(audio.current);
    setPlayingId(null);
  }, []);

  const toggle = useCallback(
    (hit) => {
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

export function LicenseChip({ licence }) {
  const t = useTranslate();
  return <span className={`chip ${licenceChipClass(licence)}`}>{licence === 'unknown' ? t('online.unknownLicense') : licence}</span>;
}
