// The tips of the tip service during a stream: the live connection and the player, tips held for
// approval, paid tips that failed to play, and the recent tips.
import { useCallback } from 'react';
import { useActions, useActivity, useLibrary, useLive, useSettings, useStreamer } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { useBusyAction } from '../app/busy.js';
import { api } from '../app/bridge.js';
import { Icon } from '../design/Icon.jsx';
import { Toggle } from '../design/FormControls.jsx';
import { StatusDot } from '../design/StatusDot.jsx';
import { BusyText } from '../design/KeptWords.jsx';
import { Button } from '../design/Button.jsx';
import { formatMoney } from '../shared/money.js';
import { notifyFailure } from '../app/service-failures.js';
import { tipPageMissing, tipPageReady } from '../shared/streamer.js';
import { TextEffectStyles } from '../app/records.js';
import { isTruneSource, isWaiting } from './stream-rules.js';

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('../app/records.js').Item} Item */
/** @typedef {import('../app/records.js').Tip} Tip */
/** @typedef {import('../app/records.js').HeldTip} HeldTip */
/** @typedef {import('../app/context-value.js').AppActions} AppActions */
/** @typedef {string | number} PendingKey a block's own word, or a tip's `seq` */
/** @typedef {import('./stream-rules.js').TruneSource} TruneSource */
/** @typedef {{ seq: number, at: number, name: string | undefined, amount: number, currency: string, meme: string, message: string, test: boolean, waiting: boolean }} RecentTip `waiting`: its alert waits for an overlay page */

const LIVE_ERRORS = new Set(['not_found', 'not_held', 'refund_required', 'timeout', 'offline']);
const CATEGORY_FLAGS = new Set([
  'slur',
  'sexual',
  'violence',
  'selfharm',
  'pii',
  'spam',
  'profanity',
  'harassment',
  'custom',
]);
const KNOWN_FLAGS = new Set(['link', 'email', 'phone', 'stopword', ...CATEGORY_FLAGS]);
const FAIL_REASONS = new Set(['blocked', 'error', 'offline', 'cooldown', 'dropped']);
/** @type {Record<string, string>} */
const LIVE_DOTS = { online: 'connected', connecting: 'connecting', off: 'off' };

/** @param {Translator} t @param {unknown} failure */
export function liveErrorText(t, failure) {
  const word = String(failure);
  return t(`live.error.${LIVE_ERRORS.has(word) ? word : 'unknown'}`);
}

// A blocked-word hit says nothing more once a category names the problem.
/** @param {Pick<HeldTip, 'flags' | 'tip'>} held @returns {string[]} */
export function shownFlags(held) {
  const words = [...new Set(held.flags?.length ? held.flags : held.tip?.flags || [])];
  return words.some((w) => CATEGORY_FLAGS.has(w)) ? words.filter((w) => w !== 'stopword') : words;
}

// One set of pending keys per block: a key already running ignores further presses.
/**
 * @param {AppActions['notify']} notify @param {Translator} t
 * @returns {[(key: PendingKey) => boolean, (key: PendingKey, action: () => Promise<unknown>) => Promise<unknown>]}
 */
function usePending(notify, t) {
  const { isBusy, run } = useBusyAction({ onError: (failure) => notify(liveErrorText(t, failure), 'error') });
  // A seq and a word never look alike, so both can key the runner by their text.
  return [
    useCallback((/** @type {PendingKey} */ key) => isBusy(String(key)), [isBusy]),
    useCallback(
      (/** @type {PendingKey} */ key, /** @type {() => Promise<unknown>} */ action) => run(action, String(key)),
      [run],
    ),
  ];
}

function useRefund() {
  const t = useTranslate();
  const settings = useSettings();
  const { confirm, notify } = useActions();
  return async (/** @type {Tip} */ tip) => {
    const amount = formatMoney(tip.amount, tip.currency, settings?.language);
    if (!(await confirm(t('live.refundConfirm', { amount, name: tip.name || t('tips.anonymous') })))) return;
    try {
      await api.streamerRefundTip(tip.id);
      notify(t('live.refunded', { amount }), 'ok');
    } catch (failure) {
      notifyFailure(notify, t, failure);
    }
  };
}

/** @param {Translator} t @param {Pick<Tip, 'itemName' | 'itemId'>} tip @param {readonly Item[] | null | undefined} items */
function memeText(t, tip, items) {
  if (tip.itemName) return tip.itemName;
  const card = items?.find((c) => c.id === tip.itemId);
  if (card) return `${card.emoji ?? ''} ${card.name}`.trim();
  return t('tips.itemMissing');
}

/** @param {Translator} t @param {Tip} tip @param {readonly Item[] | null | undefined} items */
function tipWhat(t, tip, items) {
  if (tip.kind === 'text') {
    const style =
      tip.style && /** @type {readonly string[]} */ (TextEffectStyles).includes(tip.style)
        ? tip.style
        : TextEffectStyles[0]; // the list opens with the style a tip without one shows
    return `✨ ${t(`tips.fx.style.${style}`)}`;
  }
  return memeText(t, tip, items);
}

const tipText = (/** @type {Pick<Tip, 'text' | 'message'>} */ tip) => tip.text || tip.message || '';

/** @param {boolean} pending @param {string} text */
function busyLabel(pending, text) {
  return <BusyText busy={pending} idle={text} />;
}

// The tip page is not ready: what it lacks, and a button to the Viewers screen, where the tip page
// is set up. Payments Stripe has not turned on are finished in Stripe itself, as the note says:
// the windows never start Stripe's connection on their own.
/** @param {{ streamer: import('../app/records.js').StreamerRecord | null, go: (view: string) => void }} props */
function TipsSetup({ streamer, go }) {
  const t = useTranslate();
  const missing = tipPageMissing(streamer);
  const status = streamer?.connect?.status;
  /** @type {Record<string, [string | null, string | null, string]>} the cause, where it is mended, the button */
  const told = {
    account: [null, null, 'live.setupGo'],
    payouts: [
      status === 'pending'
        ? 'tips.connect.pending'
        : status === 'restricted'
          ? 'tips.connect.restricted'
          : 'tips.connect.none',
      null,
      'tips.connectStripe',
    ],
    charges: ['tips.connect.restricted', 'live.setupWhere.charges', 'live.setupGo'],
    link: ['live.setupMissing.link', null, 'tips.step.pageGo'],
    menu: ['live.setupMissing.menu', null, 'live.setupGo'],
  };
  const [cause, where, action] = told[missing || 'account'];
  return (
    <div className="panel live-setup row">
      <Icon name="gem" badge="violet" size="2.2rem" />
      <div className="live-setup__why">
        <strong>{t('live.setupTitle')}</strong>
        {cause && <span>{t(cause)}</span>}
        {where && <span className="muted small">{t(where)}</span>}
      </div>
      <Button variant="yellow" onClick={() => go('viewers')}>
        {t(action)} <Icon name="arrowRight" />
      </Button>
    </div>
  );
}

export function LiveTipsPanel() {
  const t = useTranslate();
  const { signedIn } = useLive();
  const { streamer } = useStreamer();
  const { go } = useActions();
  // Without the tip service on this computer there is nothing to set up: a button would only
  // lead to screens that cannot help either.
  if (!signedIn) {
    return (
      <div className="panel live-setup row" role="note">
        <Icon name="gem" badge="violet" size="2.2rem" />
        <span>{t('tips.unavailable')}</span>
      </div>
    );
  }
  if (!tipPageReady(signedIn, streamer)) return <TipsSetup streamer={streamer} go={go} />;
  return (
    <div className="live-tips">
      <LiveStrip />
      <ApprovalBar />
      <HeldTips />
      <FailedTips />
      <RecentTips />
    </div>
  );
}

function LiveStrip() {
  const t = useTranslate();
  const settings = useSettings();
  const { live } = useLive();
  const { patchSettings, notify } = useActions();
  const [isPending, run] = usePending(notify, t);
  const state = live?.state || 'off';
  const online = state === 'online';
  const dot = LIVE_DOTS[state] || 'error';
  const stored = settings?.tips?.trunePlayer !== false;
  const playerOn = stored && (!online || live?.player === 'this');
  let note = '';
  if (online && live?.player !== 'this') {
    if (live?.player === 'other')
      note = live.playerName ? t('live.playerOn', { name: live.playerName }) : t('tips.player.other');
    else note = t('tips.player.none');
  }
  const takeover = isPending('takeover');
  return (
    <section className="panel live-strip" aria-label={t('tips.liveTitle')}>
      <div className="row">
        <span className="chip">
          <StatusDot state={dot} /> {t(`tips.live.${state}`)}
        </span>
        {live && live.queued > 0 && <span className="chip chip--warn">{t('tips.queued', { n: live.queued })}</span>}
        {state !== 'authError' && (
          <Button
            variant="mint"
            icon="sparkle"
            className="live-strip__test"
            disabled={!online || isPending('test')}
            onClick={() =>
              run('test', async () => {
                await api.liveTest();
                notify(t('tips.testSent'), 'ok');
              })
            }
          >
            {busyLabel(isPending('test'), t('tips.sendTest'))}
          </Button>
        )}
      </div>
      {settings && (
        <div className="row">
          <fieldset className="live-strip__player" disabled={takeover} aria-busy={takeover || undefined}>
            <Toggle
              checked={playerOn}
              label={busyLabel(takeover, t('tips.playerToggle'))}
              onChange={(v) =>
                run('takeover', async () => {
                  // A failed save was shown by the provider: no take-over then.
                  if (v !== stored && !(await patchSettings({ tips: { trunePlayer: v } }))) return;
                  if (v && online) await api.liveTakeOver();
                })
              }
            />
          </fieldset>
          {note && <span className="muted">{note}</span>}
        </div>
      )}
      {live?.lastError && !online && <p className="error-text small">{live.lastError}</p>}
    </section>
  );
}

function ApprovalBar() {
  const t = useTranslate();
  const { streamer } = useStreamer();
  const { setStreamer, guard } = useActions();
  const messages = streamer?.settings?.messages;
  return (
    <div>
      {streamer && messages !== 'off' && (
        <Toggle
          checked={messages === 'hold'}
          label={t('tips.mod.hold')}
          onChange={async (on) => {
            const next = await guard(() => api.streamerSaveProfile({ settings: { messages: on ? 'hold' : 'auto' } }));
            if (next) setStreamer(next);
          }}
        />
      )}
    </div>
  );
}

/**
 * @typedef {{ label: string, action: () => Promise<unknown>, variant?: import('../design/Button.jsx').ButtonVariant, icon?: string }} TipAction
 */

// The buttons of one held or failed tip, each run under the tip's `seq`: all off, marked busy and
// reading "…" while one of them runs. Refund is offered unless the tip is a test, which has no
// money to give back.
/**
 * @param {{ seq: number, tip: Tip, pending: ReturnType<typeof usePending>, refund: (tip: Tip) => Promise<unknown>,
 *   actions: Array<TipAction | false> }} props
 */
function TipActions({ seq, tip, pending: [isPending, run], refund, actions }) {
  const t = useTranslate();
  const busy = isPending(seq);
  /** @type {TipAction[]} */
  const shown = actions.filter((a) => a !== false);
  if (!tip.test) shown.push({ label: t('live.refund'), variant: 'danger', action: () => refund(tip) });
  return (
    <div className="row tip-actions">
      {shown.map((a) => (
        <Button
          key={a.label}
          variant={a.variant}
          size="sm"
          icon={a.icon}
          disabled={busy}
          busy={busy}
          onClick={() => run(seq, a.action)}
        >
          {busyLabel(busy, a.label)}
        </Button>
      ))}
    </div>
  );
}

// A failed tip's reason: a play outcome word (with what the engine added after a colon) in the
// interface language, any other text as it stands.
/** @param {Translator} t @param {string} reason */
export function failReasonText(t, reason) {
  const colon = reason.indexOf(':');
  const word = colon < 0 ? reason : reason.slice(0, colon);
  return FAIL_REASONS.has(word) ? t(`outcome.${word}`) : reason;
}

// What a list of tips awaiting the streamer reads and acts with: the cards, the language, the
// live state and the actions a row's buttons share.
function useTipList() {
  const t = useTranslate();
  const items = useLibrary();
  const settings = useSettings();
  const { live } = useLive();
  const { notify } = useActions();
  const pending = usePending(notify, t);
  const refund = useRefund();
  return { t, items, language: settings?.language, live, pending, refund };
}

function HeldTips() {
  const { t, items, language, live, pending, refund } = useTipList();
  const held = live?.held || [];
  if (held.length === 0) {
    return (
      <div className="panel live-calm row">
        <Icon name="check" badge="mint" />
        <span className="muted">{t('live.queueEmpty')}</span>
      </div>
    );
  }
  return (
    <section className="panel" aria-label={t('tips.heldTitle')}>
      <h3 className="panel-title">
        {t('tips.heldTitle')} <span className="chip chip--warn">{held.length}</span>
      </h3>
      {held.map((h) => {
        const { tip } = h;
        return (
          <article key={h.seq} className="tip-card">
            <div className="tip-card__head">
              <strong>{tip.name || t('tips.anonymous')}</strong>
              <span>{formatMoney(tip.amount, tip.currency, language)}</span>
            </div>
            <p className="muted">
              {tipWhat(t, tip, items)}
              {tip.tts ? ' · 🔊' : ''}
            </p>
            {tipText(tip) && <p>{tipText(tip)}</p>}
            <div className="row">
              {shownFlags(h).map((w) => (
                <span key={w} className="chip chip--bad">
                  {KNOWN_FLAGS.has(w) ? t(`live.flag.${w}`) : w}
                </span>
              ))}
            </div>
            {h.refundRequired && <p className="muted small">{t('live.refundOnly')}</p>}
            <TipActions
              seq={h.seq}
              tip={tip}
              pending={pending}
              refund={refund}
              actions={[
                { label: t('tips.approve'), variant: 'mint', icon: 'check', action: () => api.liveApprove(h.seq) },
                !h.refundRequired && {
                  label: t('live.rejectMessage'),
                  icon: 'close',
                  action: () => api.liveReject(h.seq),
                },
              ]}
            />
          </article>
        );
      })}
    </section>
  );
}

function FailedTips() {
  const { t, items, language, live, pending, refund } = useTipList();
  const failed = live?.failed || [];
  if (failed.length === 0) return null;
  return (
    <section className="panel" aria-label={t('live.failedTitle')}>
      <h3 className="panel-title">
        {t('live.failedTitle')} <span className="chip chip--bad">{failed.length}</span>
      </h3>
      {failed.map((f) => {
        const { tip } = f;
        return (
          <div key={f.seq} className="tip-row">
            <strong>{tip.name || t('tips.anonymous')}</strong>
            <span>{formatMoney(tip.amount, tip.currency, language)}</span>
            <span className="muted">{tip.kind === 'text' ? '✨' : memeText(t, tip, items)}</span>
            <span className="chip chip--bad">{failReasonText(t, f.reason)}</span>
            {tipText(tip) && <span>{tipText(tip)}</span>}
            <TipActions
              seq={f.seq}
              tip={tip}
              pending={pending}
              refund={refund}
              actions={[
                { label: t('live.retry'), variant: 'yellow', icon: 'replay', action: () => api.liveReplay(f.seq) },
              ]}
            />
          </div>
        );
      })}
    </section>
  );
}

// Tips known from the log and from the live feed, once each; the feed's copy is the fresher one.
/**
 * @param {readonly import('../app/records.js').PlayLogEntry[] | null | undefined} activity
 * @param {readonly import('../app/records.js').TipFeedEntry[] | null | undefined} tipFeed
 * @param {readonly Item[] | null | undefined} items
 * @param {Translator} t
 * @returns {RecentTip[]}
 */
export function recentTips(activity, tipFeed, items, t) {
  /** @type {Map<number, RecentTip>} */
  const bySeq = new Map();
  for (const e of activity || []) {
    const s = e.source;
    if (!isTruneSource(s) || bySeq.has(s.seq)) continue;
    bySeq.set(s.seq, {
      seq: s.seq,
      at: e.at,
      name: s.user,
      amount: s.amount,
      currency: s.currency,
      meme: e.itemName,
      message: s.message || '',
      test: Boolean(s.test),
      waiting: isWaiting(e),
    });
  }
  for (const f of tipFeed || []) {
    const tip = f.tip || {};
    bySeq.set(f.seq, {
      seq: f.seq,
      at: f.at,
      name: tip.name,
      amount: tip.amount,
      currency: tip.currency,
      meme: memeText(t, tip, items),
      message: tip.message || '',
      test: Boolean(tip.test),
      waiting: false,
    });
  }
  return [...bySeq.values()].sort((a, b) => b.at - a.at);
}

function RecentTips() {
  const t = useTranslate();
  const items = useLibrary();
  const settings = useSettings();
  const activity = useActivity();
  const { tipFeed } = useLive();
  const { notify } = useActions();
  const [isPending, run] = usePending(notify, t);
  const rows = recentTips(activity, tipFeed, items, t);
  const time = (/** @type {number} */ ms) =>
    new Date(ms).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  return (
    <section className="panel">
      <h3 className="panel-title">{t('tips.recentTitle')}</h3>
      {rows.length === 0 && <p className="muted">{t('tips.recentEmpty')}</p>}
      {rows.map((r) => {
        const p = isPending(r.seq);
        return (
          <div key={r.seq} className="tip-row">
            <time className="mono muted" dateTime={new Date(r.at).toISOString()}>
              {time(r.at)}
            </time>
            <strong>{r.name || t('tips.anonymous')}</strong>
            <span>{formatMoney(r.amount, r.currency, settings?.language)}</span>
            <span className="muted">{r.meme}</span>
            {r.test && <span className="chip">{t('tips.test')}</span>}
            {r.message && <span>{r.message}</span>}
            {/* A tip still waiting plays by itself once an overlay page connects: replaying it
                then would play it twice. */}
            {r.waiting ? (
              <span className="chip chip--warn tip-row__waiting">{t('activity.waiting')}</span>
            ) : (
              <Button
                variant="ghost"
                size="sm"
                icon="replay"
                disabled={p}
                busy={p}
                onClick={() => run(r.seq, () => api.liveReplay(r.seq))}
              >
                {busyLabel(p, t('tips.replay'))}
              </Button>
            )}
          </div>
        );
      })}
    </section>
  );
}
