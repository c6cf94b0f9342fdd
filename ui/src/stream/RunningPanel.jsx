// The running stream: its time, title, totals and goal, pause and end, and the entries on sale.
import { useState } from 'react';
import { api } from '../app/bridge.js';
import { Toggle } from '../design/FormControls.jsx';
import { Button } from '../design/Button.jsx';
import { formatMoney } from '../shared/money.js';
import { useResetOn } from '../shared/hooks.js';
import { FailureLine } from '../design/FailureLine.jsx';
import { runningTime } from './stream-rules.js';
import { Figure } from './RecapDrawer.jsx';
import { menuApplied, saleEntries } from './stream-records.js';

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('../app/records.js').StreamerRecord} StreamerRecord */
/** @typedef {import('../app/records.js').LiveSession} LiveSession */
/** @typedef {import('../app/context-value.js').AppActions} AppActions */
/** @typedef {import('../app/bridge.js').MenuAnswer} MenuAnswer */
/** @typedef {import('./stream-records.js').SaleEntry} SaleEntry */
/** @typedef {import('./stream-records.js').StreamRecord} StreamRecord */
/** @typedef {import('./stream-records.js').Exclusive} Exclusive */

/**
 * @param {{ t: Translator, session: LiveSession, now: number, busy: boolean, exclusive: Exclusive, player: boolean,
 *   current: StreamRecord | null, totalsError: { text: string, detail: string } | null, streamer: StreamerRecord, takeMenu: (answer: MenuAnswer) => void,
 *   currency: string, locale: string | undefined, confirm: AppActions['confirm'], onRename: (title: string) => void }} props
 */
export function RunningPanel({
  t,
  session,
  now,
  busy,
  exclusive,
  player,
  current,
  totalsError,
  streamer,
  takeMenu,
  currency,
  locale,
  confirm,
  onRename,
}) {
  const [title, setTitle] = useState('');
  const recordTitle = current?.title ?? '';
  useResetOn(recordTitle, () => setTitle(recordTitle));
  const chip = session.paused
    ? 'live.session.paused'
    : session.state === 'reconnecting'
      ? 'live.session.reconnecting'
      : 'live.session.live';
  const goal = streamer?.settings?.widgets?.goal;
  const gross = current?.totals?.gross ?? 0;
  const locked = busy || !player;
  const flip = (/** @type {SaleEntry} */ item, /** @type {boolean} */ enabled) =>
    exclusive(async () => {
      const answer = menuApplied(await api.streamerPatchMenu([{ op: 'patch', id: item.id, set: { enabled } }], null));
      takeMenu(answer);
    });
  return (
    <section className="panel stream-control">
      <div className="stream-control__head">
        {/* Where the focus lands on going live: the panel's heading, read as how the stream stands. */}
        <h2 className={`chip${session.paused ? ' chip--warn' : ''}`} tabIndex={-1} data-landing>
          {t(chip)}
        </h2>
        <span className="stream-control__time mono">{runningTime(now, session.startedAt)}</span>
      </div>
      <form
        className="stream-control__title"
        onSubmit={(e) => {
          e.preventDefault();
          onRename(title.trim());
        }}
      >
        <input
          className="input"
          maxLength={80}
          placeholder={t('stream.title')}
          aria-label={t('stream.title')}
          value={title}
          onChange={(e) => setTitle(e.target.value)}
        />
        <Button type="submit" disabled={locked}>
          {t('stream.save')}
        </Button>
      </form>
      {current ? (
        <div className="stream-figures">
          <Figure
            label={t('stream.gross')}
            value={formatMoney(current.totals?.gross ?? 0, current.totals?.currency, locale)}
          />
          <Figure
            label={t('stream.net')}
            value={formatMoney(current.totals?.net ?? 0, current.totals?.currency, locale)}
          />
          <Figure label={t('shell.tipsPill')} value={String(current.totals?.count ?? 0)} />
        </div>
      ) : (
        <FailureLine {...(totalsError || { text: t('stream.totalsLoading') })} />
      )}
      {goal && (
        <div className="stream-goal">
          <strong>{goal.title}</strong>
          <small>
            {formatMoney(gross, currency, locale)} / {formatMoney(goal.target, currency, locale)}
          </small>
          <progress max={goal.target} value={gross} />
        </div>
      )}
      <div className="row">
        <Button variant="yellow" disabled={locked} onClick={() => exclusive(() => api.liveSetPaused(!session.paused))}>
          {session.paused ? t('stream.resume') : t('stream.pause')}
        </Button>
        <Button
          variant="danger"
          disabled={locked}
          onClick={async () => {
            if (await confirm(t('stream.endConfirm'))) exclusive(() => api.liveSetSession(false));
          }}
        >
          {t('stream.end')}
        </Button>
      </div>
      <details>
        <summary>{t('stream.sale')}</summary>
        {saleEntries(streamer).map((it) => (
          <Toggle
            key={it.id}
            checked={it.enabled !== false}
            label={`${it.emoji ?? ''} ${it.name}`}
            onChange={(v) => flip(it, v)}
          />
        ))}
      </details>
    </section>
  );
}
