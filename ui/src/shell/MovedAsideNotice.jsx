// @ts-check
// The damaged data files a start moved aside: each names the file and where its kept copy is,
// until the streamer closes the notice. Settings say how much came back and where the overlay is
// now; a library offers what loses nothing: its folder, and the memes still whole in the kept copy,
// at every start until the streamer brings them back or declines.
import { useEffect, useId, useRef, useState } from 'react';
import { api } from '../app/bridge.js';
import { useBusyAction } from '../app/busy.js';
import { DeclineKept } from '../app/DeclineKept.jsx';
import { useKeptCards } from '../app/kept-cards.js';
import { keyedText } from '../app/keyed-text.js';
import { useActions, useStatusOf } from '../app/provider.jsx';
import { Confirms } from '../i18n/confirms.js';
import { useTranslate } from '../i18n/index.js';
import { Button } from '../design/Button.jsx';
import { useInlineConfirm } from '../design/inline-confirm.js';
import { CopyField } from '../design/CopyField.jsx';
import { failureText } from '../shared/api-error.js';
import { useLatest } from '../shared/hooks.js';

/** @param {import('../app/records.js').Status | null} s */
const movedAsideOf = (s) => s?.movedAside ?? [];
/** @param {import('../app/records.js').Status | null} s */
const overlayUrlOf = (s) => s?.overlayUrl ?? '';

// Closed for the rest of the page's life, whatever later status events carry.
const closed = new Set();

/** @param {string} path */
const folderOf = (path) => path.slice(0, Math.max(path.lastIndexOf('/'), 1));

/** @param {{ m: import('../app/records.js').MovedAside, url: string }} props */
function SettingsLine({ m, url }) {
  const t = useTranslate();
  if (m.recovered === 'copy') return <p>{t('shell.movedAside.settingsCopy', { file: m.file, kept: m.kept })}</p>;
  if (m.recovered === 'missing') return <p>{t('shell.movedAside.settingsMissing', { file: m.file })}</p>;
  if (m.recovered === 'missingDamaged')
    return (
      <p>{t('shell.movedAside.settingsMissingDamaged', { file: m.file, kept: m.kept, n: (m.reset ?? []).length })}</p>
    );
  const reset = m.reset ?? [];
  const fromCopy = m.fromCopy ?? [];
  const portReset = reset.includes('overlayPort');
  return (
    <p>
      {t('shell.movedAside.settingsSome', { file: m.file, kept: m.kept, n: reset.length })}
      {fromCopy.length ? ' ' + t('shell.movedAside.fromCopy', { n: fromCopy.length }) : null}
      {url ? ' ' + t(portReset ? 'shell.movedAside.overlayReset' : 'shell.movedAside.overlayKept', { url }) : null}
    </p>
  );
}

// "Open folder", and where no file manager opened it, why and the folder's path to copy.
/** @param {{ kept: string }} props */
function OpenFolder({ kept }) {
  const t = useTranslate();
  const [refused, setRefused] = useState(/** @type {string | null} */ (null));
  const open = () =>
    api.openDataFolder().then(
      () => setRefused(null),
      (/** @type {unknown} */ failure) => setRefused(keyedText(t, failureText(failure))),
    );
  return (
    <>
      <Button size="sm" onClick={open}>
        {t('shell.movedAside.openFolder')}
      </Button>
      {refused !== null ? (
        <span className="grow" role="alert">
          {refused} <CopyField value={folderOf(kept)} label={t('shell.movedAside.folderPath')} wrap />
        </span>
      ) : null}
    </>
  );
}

// The media folder's files no meme names any more, as a damaged library leaves them: one press
// makes each a meme again, and the line then says how many it made. Declining ends the offer for
// good, so it asks first. `onGone` is told when the offer's buttons went with the focus on one.
/** @param {{ m: import('../app/records.js').MovedAside, onGone: () => void }} props */
function OrphanSounds({ m, onGone }) {
  const t = useTranslate();
  const { addItems } = useActions();
  const { busy, run } = useBusyAction();
  // This window's own answer, before the status event that tells every other window.
  const [made, setMade] = useState(/** @type {number | null} */ (null));
  const [asking, setAsking] = useState(false);
  const { ask, safe, onKeyDown } = useInlineConfirm(asking, () => setAsking(false), busy);
  // The buttons are described by the line they act on.
  const lineId = useId();
  // Told once the answer is drawn: its buttons are gone from the page by then.
  const gone = useLatest(onGone);
  useEffect(() => {
    if (made !== null) gone.current();
  }, [made, gone]);
  const orphans = made === null ? (m.orphans ?? 0) : 0;
  const added = made ?? m.orphansAdded ?? 0;
  if (!orphans && !added) return null;
  const answered = (/** @type {number} */ n) => {
    setMade(n);
    setAsking(false);
  };
  const add = () =>
    run(() => api.addOrphanSounds(), 'orphans').then((answer) => {
      if (!answer) return;
      answered(answer.items.length);
      if (answer.items.length) addItems(answer.items);
    });
  const dismiss = () =>
    run(() => api.dismissOrphanSounds(), 'orphans').then((answer) => {
      if (answer !== undefined) answered(0);
    });
  if (!orphans) return added ? <p>{t('shell.movedAside.orphansAdded', { n: added })}</p> : null;
  return (
    <div className="row">
      <span id={lineId}>{t('shell.movedAside.orphans', { n: orphans })}</span>
      <Button size="sm" busy={busy} onClick={add} aria-describedby={lineId}>
        {t('shell.movedAside.addOrphans')}
      </Button>
      {asking ? (
        <span role="alertdialog" aria-label={t(Confirms.orphanSounds.action)} onKeyDown={onKeyDown}>
          {t(Confirms.orphanSounds.ask)}{' '}
          <Button size="sm" busy={busy} onClick={dismiss}>
            {t(Confirms.orphanSounds.yes)}
          </Button>{' '}
          <Button ref={safe} size="sm" disabled={busy} onClick={() => setAsking(false)}>
            {t('shell.movedAside.declineCancel')}
          </Button>
        </span>
      ) : (
        <Button
          ref={ask}
          size="sm"
          variant="ghost"
          disabled={busy}
          onClick={() => setAsking(true)}
          aria-describedby={lineId}
        >
          {t(Confirms.orphanSounds.action)}
        </Button>
      )}
    </div>
  );
}

/** @param {{ m: import('../app/records.js').MovedAside, onGone: () => void }} props */
function LibraryLine({ m, onGone }) {
  const t = useTranslate();
  const kept = useKeptCards(m);
  // An earlier start's kept library was decided: only its files no meme names are still offered.
  if (!m.kept) return <OrphanSounds m={m} onGone={onGone} />;
  const { offered, decided, broughtBack, busy, bringBack } = kept;
  return (
    <>
      <p>
        {t(m.earlier ? 'shell.movedAside.earlier' : 'shell.movedAside', { file: m.file, kept: m.kept })}
        {offered ? ' ' + t('shell.movedAside.cards', { n: m.cards }) : null}
        {offered && m.beside > 0 ? ' ' + t('shell.movedAside.beside', { n: m.beside }) : null}
        {offered && m.unreadable > 0 ? ' ' + t('shell.movedAside.unreadable', { n: m.unreadable }) : null}
        {decided === 'broughtBack' ? ' ' + t('shell.movedAside.broughtBack', { n: broughtBack }) : null}
      </p>
      <div className="row">
        {offered ? (
          <>
            <Button size="sm" variant="yellow" busy={busy} onClick={bringBack}>
              {t('shell.movedAside.bringBack')}
            </Button>
            <DeclineKept {...kept} />
          </>
        ) : null}
        <OpenFolder kept={m.kept} />
      </div>
      <OrphanSounds m={m} onGone={onGone} />
    </>
  );
}

export function MovedAsideNotice() {
  const t = useTranslate();
  const moved = useStatusOf(movedAsideOf);
  const url = useStatusOf(overlayUrlOf);
  const [, setClosedCount] = useState(0);
  const closeRef = useRef(/** @type {HTMLButtonElement | null} */ (null));
  // An offer answered takes its buttons away: the focus then stays in the banner, on its Close.
  const onGone = () => {
    if (!document.activeElement || document.activeElement === document.body) closeRef.current?.focus();
  };
  const open = moved.filter((m) => !closed.has(m.kept));
  if (!open.length) return null;
  const close = () => {
    for (const m of open) closed.add(m.kept);
    setClosedCount(closed.size);
  };
  return (
    <section className="topbar-banner topbar-banner--warn" role="status">
      <div className="grow">
        {open.map((m) =>
          m.file === 'settings.json' ? (
            <SettingsLine key={m.kept} m={m} url={url} />
          ) : m.file === 'library.json' ? (
            <LibraryLine key={m.kept} m={m} onGone={onGone} />
          ) : (
            <p key={m.kept}>{t('shell.movedAside', { file: m.file, kept: m.kept })}</p>
          ),
        )}
      </div>
      <Button ref={closeRef} size="sm" onClick={close}>
        {t('common.close')}
      </Button>
    </section>
  );
}
