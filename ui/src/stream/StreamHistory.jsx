// The history of past streams, read page by page.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useCommand } from '../app/commands.js';
import { streamPage } from '../app/reads.js';
import { formatMoney } from '../shared/money.js';
import { FailureLine } from '../design/FailureLine.jsx';
import { failureDetail } from '../app/service-failures.js';
import { durationText } from './stream-rules.js';
import { Button } from '../design/Button.jsx';
import { BusyText } from '../design/KeptWords.jsx';

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('./stream-records.js').StreamPage} StreamPage */

// The past streams page by page: each page one read, the next one added when asked for.
/** @param {{ t: Translator, locale: string | undefined, round: string, onOpen: (id: string) => void }} props */
export function StreamHistory({ t, locale, round, onOpen }) {
  const [cursors, setCursors] = useState(/** @type {(number | null)[]} */ ([null]));
  // A new round starts again from the newest page.
  const [shownRound, setShownRound] = useState(round);
  if (shownRound !== round) {
    setShownRound(round);
    setCursors([null]);
  }
  return (
    <section className="panel stream-history">
      <h2 className="panel-title">{t('stream.history')}</h2>
      {cursors.map((before, i) => (
        <HistoryPage
          key={before ?? ''}
          {...{ t, locale, before, round, onOpen }}
          first={i === 0}
          onMore={i === cursors.length - 1 ? (next) => setCursors((list) => [...list, next]) : null}
        />
      ))}
    </section>
  );
}

/**
 * @param {{ t: Translator, locale: string | undefined, before: number | null, round: string, first: boolean,
 *   onMore: ((next: number) => void) | null, onOpen: (id: string) => void }} props
 */
function HistoryPage({ t, locale, before, round, first, onMore, onOpen }) {
  const page = useCommand(useMemo(() => streamPage(before), [before]));
  const { reload } = page;
  // Read again in place, the rows kept meanwhile, when the round changes.
  const readFor = useRef(round);
  useEffect(() => {
    if (readFor.current === round) return;
    readFor.current = round;
    reload();
  }, [round, reload]);
  /** @type {StreamPage | undefined} */
  const data = page.data;
  const rows = data?.streams || [];
  const next = data?.next ?? null;
  const dateOf = (/** @type {number} */ ms) => new Date(ms).toLocaleDateString(locale || undefined);
  const when = (/** @type {number} */ ms) =>
    new Intl.DateTimeFormat(locale || undefined, { dateStyle: 'medium', timeStyle: 'short' }).format(new Date(ms));
  return (
    <>
      {page.error != null && (
        <FailureLine
          className="form-error"
          role="alert"
          text={t('stream.historyFailed')}
          detail={failureDetail(t, page.error)}
        >
          <Button size="sm" onClick={page.reload}>
            {t('stream.retry')}
          </Button>
        </FailureLine>
      )}
      {first && rows.length === 0 && <p className="muted">{page.loading ? t('stream.loading') : t('stream.empty')}</p>}
      {!first && page.loading && !page.data && (
        <Button variant="ghost" disabled>
          …
        </Button>
      )}
      {rows.map((s) => (
        <button key={s.id} type="button" className="stream-row" onClick={() => onOpen(s.id)}>
          <span className="stream-row__main">
            <strong>{s.title || dateOf(s.startedAt)}</strong>
            <small className="muted">{`${when(s.startedAt)} · ${durationText(s.durationSec, locale)}`}</small>
          </span>
          <span>
            {t('stream.tips', { n: s.tips?.count ?? 0 })} {formatMoney(s.tips?.net ?? 0, s.tips?.currency, locale)}
          </span>
        </button>
      ))}
      {next && onMore && (
        <Button variant="ghost" disabled={page.loading} onClick={() => onMore(next)}>
          <BusyText busy={page.loading} idle={t('stream.more')} />
        </Button>
      )}
    </>
  );
}
