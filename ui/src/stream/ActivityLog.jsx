// The log of plays and refused triggers, newest first, with equal runs folded into one row.
import { useMemo, useState } from 'react';
import { useActions, useActivity, useLibrary } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { api } from '../app/bridge.js';
import { Icon } from '../design/Icon.jsx';
import { SegmentedControl } from '../design/FormControls.jsx';
import { Button } from '../design/Button.jsx';
import { filterActivity, groupActivity, isWaiting, replayOffered, sourceAmountText } from './stream-rules.js';
import { keyedText } from '../app/keyed-text.js';

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('./stream-rules.js').PlaySourceShown} PlaySourceShown */

/** @type {Record<string, string>} */
const SOURCE_ICON = { manual: 'mouse', hotkey: 'keyboard', remote: 'phone', api: 'plug', tip: 'gem', trune: 'gem' };
/** @type {Record<string, string>} */
const KIND_ICON = {
  chat: 'chat',
  cheer: 'gem',
  redemption: 'ticket',
  sub: 'star',
  gift: 'star',
  raid: 'rocket',
  entrance: 'sparkle',
};
// A viewer's words in the language's own quotation marks.
const quoted = (/** @type {Translator} */ t, /** @type {string} */ m) => t('activity.quoted', { text: m });

/** @param {Translator} t @param {PlaySourceShown | null | undefined} s */
function sourceChip(t, s) {
  if (!s) return null;
  if (s.type === 'tip' || s.type === 'trune') {
    const amount = sourceAmountText(s, t.language);
    return {
      icon: 'gem',
      text: `${s.user || t('activity.src.tip')} ${amount}`.trim(),
      title: t('activity.tipFrom', { amount, user: s.user || '?' }),
    };
  }
  if (s.type === 'twitch') {
    const amount = sourceAmountText(s, t.language);
    const kind = s.kind === 'entrance' ? t('activity.joinedChat') : s.kind;
    return {
      icon: (s.kind && KIND_ICON[s.kind]) || 'chat',
      text: [s.user || t('activity.src.twitch'), amount].filter(Boolean).join(' '),
      title: [t('activity.src.twitch'), kind, s.user, amount].filter(Boolean).join(' · '),
    };
  }
  const text = t(`activity.src.${s.type}`);
  return { icon: SOURCE_ICON[s.type] || 'puzzle', text, title: text };
}

/** @param {Translator} t @param {PlaySourceShown | null | undefined} s */
function sourceDescription(t, s) {
  if (!s) return '';
  if (s.type === 'tip' || s.type === 'trune') {
    const base = t('activity.tipFrom', { amount: sourceAmountText(s, t.language), user: s.user || '?' });
    return s.message ? `${base}: ${quoted(t, s.message)}` : base;
  }
  if (s.type === 'twitch') {
    if (s.kind === 'entrance')
      return [`${s.user ?? ''} ${t('activity.joinedChat')}`.trim(), s.message ? quoted(t, s.message) : '']
        .filter(Boolean)
        .join(' — ');
    return s.message ? quoted(t, s.message) : '';
  }
  return '';
}

// Shown in the system's locale, not the application language.
const timeOf = (/** @type {number} */ at) =>
  new Date(at).toLocaleTimeString(undefined, {
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hourCycle: 'h23',
  });

/** @param {{ at: number }} props */
function Time({ at }) {
  return (
    <time className="mono muted" dateTime={new Date(at).toISOString()}>
      {timeOf(at)}
    </time>
  );
}

function NewSessionButton() {
  const t = useTranslate();
  const { guard, notify } = useActions();
  return (
    <Button
      variant="sky"
      size="sm"
      icon="replay"
      title={t('activity.newSessionHint')}
      onClick={async () => {
        const ok = await guard(async () => {
          await api.resetEntrances();
          return true;
        });
        if (ok) notify(t('activity.newSessionDone'), 'ok');
      }}
    >
      {t('activity.newSession')}
    </Button>
  );
}

export function ActivityLog() {
  const t = useTranslate();
  const items = useLibrary();
  const activity = useActivity();
  const { play } = useActions();
  const [filter, setFilter] = useState('all');
  const groups = useMemo(() => groupActivity(filterActivity(activity, filter)), [activity, filter]);
  const cards = useMemo(() => new Map((items || []).map((c) => [c.id, c])), [items]);
  // The tries of a tip that waits for the overlay are one event.
  const total = groups.reduce((n, g) => n + (isWaiting(g.entry) ? 1 : g.count), 0);

  if (!activity?.length) {
    return (
      <section className="panel activity--empty" aria-label={t('activity.title')}>
        <Icon name="activity" badge="pink" size="3rem" />
        <h3>{t('activity.emptyTitle')}</h3>
        <p className="muted">{t('activity.emptyBody')}</p>
        <NewSessionButton />
        <p className="muted small">{t('activity.newSessionHint')}</p>
      </section>
    );
  }

  return (
    <section className="panel" aria-label={t('activity.title')}>
      <div className="activity__bar row">
        <SegmentedControl
          label={t('activity.filter')}
          value={filter}
          onChange={setFilter}
          options={['all', 'played', 'problems'].map((v) => ({ value: v, label: t(`activity.${v}`) }))}
        />
        <span className="mono muted activity__count">{t('activity.count', { n: total })}</span>
        <NewSessionButton />
      </div>
      {groups.length === 0 ? (
        <p className="muted">{t('activity.emptyFilter')}</p>
      ) : (
        <ul className="activity__list">
          {groups.map(({ entry: e, count }) => {
            const key = `${e.at}-${e.itemId}-${e.outcome}-${count}`;
            if (e.outcome === 'stopped') {
              return (
                <li key={key} className="activity-row activity-row--stop">
                  <Icon name="stop" />
                  <span>{e.itemId ? `${t('outcome.stopped')} · ${e.itemName}` : t('activity.stoppedAll')}</span>
                  <Time at={e.at} />
                </li>
              );
            }
            const card = e.itemId ? cards.get(e.itemId) : null;
            const chip = sourceChip(t, e.source);
            // A wait is one row whatever the number of tries; its outcome says it waits.
            const waiting = isWaiting(e);
            const outcome = waiting ? t('activity.waiting') : t(`outcome.${e.outcome}`);
            const detail = [waiting ? '' : keyedText(t, e.detail), sourceDescription(t, e.source)]
              .filter(Boolean)
              .join(' — ');
            return (
              <li key={key} className="activity-row">
                <Time at={e.at} />
                <span>{card?.emoji || '•'}</span>
                {/* Every cell is there in every row, empty or not, so the columns line up. */}
                <span className="activity-row__name" title={e.itemName}>
                  <span className="activity-row__label">{e.itemName}</span>
                  {count > 1 && !waiting && (
                    <span className="chip" title={t('activity.repeatHint', { n: count })}>
                      ×{count}
                    </span>
                  )}
                </span>
                <span className="activity-row__detail muted" title={detail || undefined}>
                  {detail}
                </span>
                <span className="activity-row__source">
                  {chip && (
                    <span className="chip" title={chip.title}>
                      <Icon name={chip.icon} /> <span className="activity-row__chip-text">{chip.text}</span>
                    </span>
                  )}
                </span>
                <span className="activity-row__outcome">
                  <span
                    className={`activity-dot activity-dot--${waiting ? 'waiting' : e.outcome}`}
                    aria-hidden="true"
                  />{' '}
                  <span className="activity-row__outcome-text">{outcome}</span>
                </span>
                <span>
                  {card && replayOffered(e, card) && (
                    <Button
                      variant="ghost"
                      size="sm"
                      square
                      icon="replay"
                      title={t('activity.replayHint', { name: card.name })}
                      aria-label={t('activity.replayHint', { name: card.name })}
                      onClick={() => play(card.id)}
                    />
                  )}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
