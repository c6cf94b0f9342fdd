// @ts-check
// The damaged data files the start moved aside, told once: each names the file and where its
// kept copy is, until the streamer closes the notice. Settings say how much came back and where
// the overlay is now; a library offers what loses nothing: its folder, and, asked, the memes still
// whole in the kept copy.
import { useState } from 'react';
import { api } from '../app/bridge.js';
import { useBusyAction } from '../app/busy.js';
import { useStatusOf } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Button } from '../design/Button.jsx';

/** @param {import('../app/records.js').Status | null} s */
const movedAsideOf = (s) => s?.movedAside ?? [];
/** @param {import('../app/records.js').Status | null} s */
const overlayUrlOf = (s) => s?.overlayUrl ?? '';

// Closed for the rest of the page's life, whatever later status events carry.
const closed = new Set();

/** @param {{ m: import('../app/records.js').MovedAside, url: string }} props */
function SettingsLine({ m, url }) {
  const t = useTranslate();
  if (m.recovered === 'copy') return <p>{t('shell.movedAside.settingsCopy', { file: m.file, kept: m.kept })}</p>;
  const reset = m.reset ?? [];
  const portReset = reset.includes('overlayPort');
  return (
    <p>
      {t('shell.movedAside.settingsSome', { file: m.file, kept: m.kept, n: reset.length })}
      {url ? ' ' + t(portReset ? 'shell.movedAside.overlayReset' : 'shell.movedAside.overlayKept', { url }) : null}
    </p>
  );
}

/** @param {{ m: import('../app/records.js').MovedAside }} props */
function LibraryLine({ m }) {
  const t = useTranslate();
  const { busy, run } = useBusyAction();
  const [brought, setBrought] = useState(/** @type {number | null} */ (null));
  const bringBack = () =>
    run(() => api.bringBackCards()).then((answer) => {
      if (answer) setBrought(answer.items.length);
    });
  return (
    <>
      <p>
        {t('shell.movedAside', { file: m.file, kept: m.kept })}
        {m.cards > 0 && brought === null ? ' ' + t('shell.movedAside.cards', { n: m.cards }) : null}
        {brought !== null ? ' ' + t('shell.movedAside.broughtBack', { n: brought }) : null}
      </p>
      <p className="row">
        {m.cards > 0 && brought === null ? (
          <Button size="sm" variant="yellow" busy={busy} onClick={bringBack}>
            {t('shell.movedAside.bringBack')}
          </Button>
        ) : null}
        <Button size="sm" onClick={() => api.openDataFolder().catch(() => {})}>
          {t('shell.movedAside.openFolder')}
        </Button>
      </p>
    </>
  );
}

export function MovedAsideNotice() {
  const t = useTranslate();
  const moved = useStatusOf(movedAsideOf);
  const url = useStatusOf(overlayUrlOf);
  const [, setClosedCount] = useState(0);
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
            <LibraryLine key={m.kept} m={m} />
          ) : (
            <p key={m.kept}>{t('shell.movedAside', { file: m.file, kept: m.kept })}</p>
          ),
        )}
      </div>
      <Button size="sm" onClick={close}>
        {t('common.close')}
      </Button>
    </section>
  );
}
