// @ts-check
// The damaged data files the start moved aside, told once: each names the file and where its
// kept copy is, until the streamer closes the notice.
import { useState } from 'react';
import { useStatusOf } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Button } from '../design/Button.jsx';

/** @param {import('../app/records.js').Status | null} s */
const movedAsideOf = (s) => s?.movedAside ?? [];

// Closed for the rest of the page's life, whatever later status events carry.
const closed = new Set();

export function MovedAsideNotice() {
  const t = useTranslate();
  const moved = useStatusOf(movedAsideOf);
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
        {open.map((m) => (
          <p key={m.kept}>{t('shell.movedAside', { file: m.file, kept: m.kept })}</p>
        ))}
      </div>
      <Button size="sm" onClick={close}>
        {t('common.close')}
      </Button>
    </section>
  );
}
