// @ts-check
// Files dragged onto the main window: the overlay while they hover and the import when they land.
// The board and the add view both take them.
import { useEffect, useState } from 'react';
import { useActions } from './provider.jsx';
import { unlistenLater } from './bridge.js';
import { onDragDrop } from './file-drop.js';
import { importFilePaths } from './import.js';
import { Icon } from '../design/Icon.jsx';
import { useTranslate } from '../i18n/index.js';
import { useLatest, useStableHandler } from '../shared/hooks.js';

// Whether the drop overlay shows. Dropped files become cards; while a dialog of the view is open
// (`paused`, the card editor) every drag event only hides the overlay.
/** @param {boolean} paused */
export function useFileDrop(paused) {
  const actions = useActions();
  const latestT = useLatest(useTranslate());
  const [shown, setShown] = useState(false);
  const onEvent = useStableHandler((/** @type {import('./file-drop.js').DragDropEvent} */ ev) => {
    if (paused) setShown(false);
    else if (ev.type === 'enter' || ev.type === 'over') setShown(true);
    else if (ev.type === 'leave') setShown(false);
    else if (ev.type === 'drop') {
      setShown(false);
      importFilePaths(
        {
          ...actions,
          get t() {
            return latestT.current;
          },
        },
        ev.paths,
      );
    }
  });
  useEffect(() => {
    const sub = onDragDrop(onEvent);
    return () => unlistenLater(sub);
  }, [onEvent]);
  return shown;
}

// The languages whose sentences end otherwise than with ".": Thai ends one with a space alone.
const FULL_STOPS = /** @type {Record<string, string>} */ ({ ja: '。', zh: '。', th: '' });

/**
 * Texts drawn as lines of their own, written as sentences for a listener: each ends with the
 * language's full stop unless it already ends with a mark of its own.
 * @param {string | undefined} language @param {string[]} texts
 */
export function asSentences(language, texts) {
  const stop = FULL_STOPS[String(language ?? '').split('-')[0]] ?? '.';
  const spaced = stop !== '。';
  return texts
    .map((text) => (/[.!?。！？…]$/u.test(text.trim()) ? text.trim() : text.trim() + stop))
    .join(spaced ? ' ' : '');
}

export function DropOverlay() {
  const t = useTranslate();
  return (
    <div className="lib-drop" aria-live="polite">
      {/* The title and its hint are read as two sentences, not run into one. */}
      <span className="sr-only">{asSentences(t.language, [t('library.drop'), t('library.dropHint')])}</span>
      <div className="lib-drop__frame" aria-hidden="true">
        <Icon name="inbox" badge="mint" size="3.5rem" />
        <p className="lib-drop__title">{t('library.drop')}</p>
        <p className="muted">{t('library.dropHint')}</p>
      </div>
    </div>
  );
}
