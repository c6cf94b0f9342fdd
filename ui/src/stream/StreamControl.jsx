// The live tip session of one stream: setups applied before going live, the running session with
// its totals and controls, the recap after it ends, and the history of past streams.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useActions, useLive, useSettings, useStatusOf, useStreamer } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { useBusyAction } from '../app/busy.js';
import { api, streams, saveTextFile } from '../app/bridge.js';
import { useCommand } from '../app/commands.js';
import { streamPage, streamRecord } from '../app/reads.js';
import { clock } from '../shared/clock.js';
import { Field, Toggle } from '../design/widgets.jsx';
import { Modal } from '../design/Modal.jsx';
import { currencyDecimals, formatMoney, toMajorUnits, toMinorUnits } from '../shared/money.js';
import { apiErrorText as errorText } from '../shared/api-error.js';
import { durationText, runningTime } from './logic.js';
import { useLatest, useResetOn } from '../shared/hooks.js';

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('../app/records.js').Settings} Settings */
/** @typedef {import('../app/records.js').StreamPreset} StreamPreset */
/** @typedef {import('../app/records.js').StreamerRecord} StreamerRecord */
/** @typedef {import('../app/records.js').LiveStatus} LiveStatus */
/** @typedef {import('../app/records.js').LiveSession} LiveSession */
/** @typedef {import('../app/context-value.js').AppActions} AppActions */
/** @typedef {import('../app/bridge.js').MenuAnswer} MenuAnswer */
/** @typedef {import('../shared/card-menu.js').MenuEntry} SaleEntry an entry of the tip menu */
/** @typedef {{ id: string, title: string, startedAt: number, durationSec: number, tips?: { count: number, net: number, currency: string } }} StreamSummary */
/** @typedef {{ streams: StreamSummary[], next: number | null }} StreamPage `next`: the cursor of the page after, as the back end reads it */
/**
 * One past or running stream with its totals.
 * @typedef {object} StreamRecord
 * @property {string} id
 * @property {string} title
 * @property {number} durationSec
 * @property {string} [endReason] "lost" when the connection was lost
 * @property {{ gross: number, net: number, count: number, currency: string }} [totals] minor units
 * @property {{ itemId: string | null, name: string, count: number }[]} [top]
 * @property {{ id: string, name: string, itemName: string, amount: number, currency: string }[]} [tips]
 */
/** @typedef {(action: () => Promise<unknown>) => Promise<unknown>} Exclusive runs one action at a time; a failure is toasted */

export const STREAM_POLL_MS = 30000;
const LEVELS = /** @type {const} */ (['off', 'low', 'medium', 'high']);
const newId = () => globalThis.crypto.randomUUID();

class StepError extends Error {
  /** @param {string} step the translation key of the step's name @param {unknown} cause */
  constructor(step, cause) {
    super(errorText(cause));
    this.step = step;
  }
}

// A failure the provider already showed (a failed settings save has its own toast): it ends the
// step without a second toast.
class ShownError extends Error {}
/** @template T @param {T | undefined} saved @returns {T} */
const savedOrStop = (saved) => {
  if (!saved) throw new ShownError();
  return saved;
};

/** @param {StreamerRecord | null} streamer @returns {SaleEntry[]} */
const saleEntries = (streamer) => streamer?.menu?.items || [];

/** @param {StreamerRecord | null} streamer @param {MenuAnswer} answer @returns {StreamerRecord} */
const mergeMenu = (streamer, answer) => ({ ...streamer, menu: { ...(streamer?.menu || {}), ...answer } });

/** @param {Settings | null} settings @returns {StreamPreset | null} */
export function selectedSetup(settings) {
  const list = settings?.streamPresets || [];
  return list.find((p) => p.id === settings?.streamPresetSelected) || list[0] || null;
}

/** @param {AppActions['notify']} notify @param {Translator} t @returns {[boolean, Exclusive]} */
function useExclusive(notify, t) {
  const { busy, run } = useBusyAction({
    onError: (failure) => {
      if (failure instanceof ShownError) return;
      if (failure instanceof StepError)
        notify(t('stream.failed', { step: t(failure.step), msg: failure.message }), 'error');
      else notify(t('common.error', { msg: errorText(failure) }), 'error');
    },
  });
  return [busy, run];
}

const controlShown = (/** @type {import('../app/records.js').Status | null} */ s) =>
  s && { obsState: s.obs?.state, upgradeRequired: Boolean(s.upgradeRequired) };

export function StreamControl() {
  const t = useTranslate();
  const settings = useSettings();
  const status = useStatusOf(controlShown);
  const { live } = useLive();
  const { streamer } = useStreamer();
  const { patchSettings, setStreamer, notify, confirm, guard } = useActions();
  const [busy, exclusive] = useExclusive(notify, t);
  const [now, setNow] = useState(() => clock.now());
  const [dialog, setDialog] = useState(/** @type {StreamPreset | null} */ (null));
  const [drawer, setDrawer] = useState(/** @type {StreamRecord | null} */ (null));
  const [dismissed, setDismissed] = useState(/** @type {string | null} */ (null));
  const defaultTried = useRef(false);
  const streamerRef = useLatest(streamer);

  const session = live?.session || null;
  const runningSession = session && session.state !== 'ended' ? session : null;
  const running = Boolean(runningSession);
  const sessionId = session?.sessionId || null;
  const online = live?.state === 'online';
  const player = online && live?.player === 'this';
  const autoStart = settings?.streamApp === 'obs' && status?.obsState === 'connected';
  const selected = selectedSetup(settings);
  const locale = settings?.language;
  const currency = streamer?.connect?.currency || 'eur';

  useEffect(() => {
    const id = clock.setInterval(() => setNow(clock.now()), 1000);
    return () => clock.clearInterval(id);
  }, []);

  const currentRead = useMemo(() => streamRecord(sessionId ?? ''), [sessionId]);
  const currentAnswer = useCommand(currentRead, { enabled: Boolean(sessionId) });
  /** @type {StreamRecord | null} */
  const current = currentAnswer.data ?? null;
  const totalsError = currentAnswer.error == null ? '' : errorText(currentAnswer.error);
  const reloadCurrent = currentAnswer.reload;

  useEffect(() => {
    if (!sessionId) return undefined;
    const id = clock.setInterval(reloadCurrent, STREAM_POLL_MS);
    return () => clock.clearInterval(id);
  }, [reloadCurrent, sessionId]);

  // A session that ends has final totals, and the history gains it: both are read again then.
  const round = `${sessionId}:${running}`;
  const shownRound = useRef({ sessionId, running });
  useEffect(() => {
    const shown = shownRound.current;
    shownRound.current = { sessionId, running };
    if (shown.sessionId === sessionId && shown.running !== running) reloadCurrent();
  }, [sessionId, running, reloadCurrent]);

  // A menu answer merged into the newest record, which an action's earlier step may have replaced.
  const takeMenu = (/** @type {MenuAnswer} */ answer) => {
    const next = mergeMenu(streamerRef.current, answer);
    streamerRef.current = next;
    setStreamer(next);
  };

  /** @param {StreamPreset} preset */
  const applySetup = async (preset) => {
    let record = streamerRef.current;
    const take = (/** @type {StreamerRecord} */ next) => {
      record = next;
      streamerRef.current = next;
      setStreamer(next);
    };
    const step = async (/** @type {string} */ name, /** @type {() => Promise<unknown>} */ work) => {
      try {
        await work();
      } catch (failure) {
        throw new StepError(name, failure);
      }
    };
    await step('stream.sale', async () => {
      /** @type {import('../app/bridge.js').MenuOp[]} */
      const ops = saleEntries(record).map((it) => ({
        op: 'patch',
        id: it.id,
        set: { enabled: preset.items == null || preset.items.includes(it.id) },
      }));
      const answer = await api.streamerPatchMenu(ops, null);
      if (answer?.skipped?.length) throw `Error: ${answer.skipped.join(', ')}`;
      take(mergeMenu(record, answer));
    });
    const { goal: presetGoal } = preset;
    if (presetGoal) {
      await step('stream.goal', async () => {
        const goal = { title: presetGoal.title, target: presetGoal.amount, since: Math.floor(clock.now() / 1000) };
        take(await api.streamerSaveProfile({ settings: { widgets: { goal } } }));
        await api.liveWidgetsRefresh();
      });
    }
    if (preset.moderation != null) {
      await step('stream.moderation', async () =>
        take(await api.streamerSaveProfile({ settings: { moderationLevel: preset.moderation } })),
      );
    }
    if (preset.approveMessages != null) {
      await step('stream.messages', async () =>
        take(await api.streamerSaveProfile({ settings: { messages: preset.approveMessages ? 'hold' : 'auto' } })),
      );
    }
  };

  // The first setup is made from what the streamer has now.
  useEffect(() => {
    if (!settings || !streamer || defaultTried.current || (settings.streamPresets || []).length > 0) return;
    defaultTried.current = true;
    const goal = streamer.settings?.widgets?.goal;
    const preset = {
      id: newId(),
      name: t('stream.default'),
      title: '',
      items: saleEntries(streamer)
        .filter((it) => it.enabled !== false)
        .map((it) => it.id),
      goal: goal ? { title: goal.title, amount: goal.target } : null,
      moderation: streamer.settings?.moderationLevel || 'medium',
      approveMessages: streamer.settings?.messages === 'hold',
    };
    patchSettings({ streamPresets: [preset], streamPresetSelected: preset.id }).then((saved) => {
      if (!saved) defaultTried.current = false;
    });
  }, [settings, streamer, t, patchSettings]);

  if (!settings || !streamer) return null;

  /** @param {StreamPreset} preset @param {boolean} apply */
  const saveSetup = async (preset, apply) => {
    if (apply) await applySetup(preset);
    const others = (settings.streamPresets || []).filter((p) => p.id !== preset.id);
    savedOrStop(await patchSettings({ streamPresets: [...others, preset], streamPresetSelected: preset.id }));
  };

  const hasCurrent = current && current.id === sessionId;
  const recapShown = !running && sessionId && hasCurrent && dismissed !== sessionId;

  const openStream = async (/** @type {string} */ id) => {
    const record = await guard(() => streams({ id, before: null, title: null, csv: false }));
    if (record) setDrawer(record);
  };

  return (
    <>
      {runningSession ? (
        <RunningPanel
          {...{
            t,
            session: runningSession,
            now,
            busy,
            exclusive,
            player,
            current: hasCurrent ? current : null,
            totalsError,
            streamer,
            takeMenu,
            currency,
            locale,
            confirm,
          }}
          onRename={(title) =>
            exclusive(async () => {
              await streams({ id: sessionId, before: null, title, csv: false });
              await reloadCurrent();
            })
          }
        />
      ) : recapShown ? (
        <section className="panel stream-control">
          <h2 className="panel-title">{current.title || t('stream.recap')}</h2>
          <RecapBlock stream={current} />
          <button type="button" className="btn btn--yellow" onClick={() => setDismissed(sessionId)}>
            {t('stream.back')}
          </button>
        </section>
      ) : (
        <NextPanel
          {...{ t, settings, selected, busy, autoStart, player, online, live, status }}
          onChoose={(preset) =>
            exclusive(async () => {
              await saveSetup(preset, true);
              notify(t('stream.applied'), 'ok');
            })
          }
          onTitle={(title) => selected && guard(() => saveSetup({ ...selected, title }, false))}
          onStart={(title) =>
            selected &&
            exclusive(async () => {
              await saveSetup({ ...selected, title: title.trim() }, true);
              notify(t('stream.applied'), 'ok');
              await api.liveSetSession(true);
            })
          }
          onDialog={(kind) => {
            if (!selected) return;
            if (kind === 'new') setDialog({ ...selected, id: newId(), name: '' });
            else if (kind === 'edit') setDialog({ ...selected });
            else setDialog({ ...selected, id: newId(), name: `${selected.name} (2)` });
          }}
        />
      )}
      {dialog && (
        <SetupDialog
          draft={dialog}
          setDraft={(update) => setDialog((d) => d && update(d))}
          {...{ t, busy, streamer, settings }}
          onClose={() => setDialog(null)}
          onSave={() =>
            exclusive(async () => {
              await saveSetup(dialog, true);
              notify(t('stream.applied'), 'ok');
              setDialog(null);
            })
          }
          onDelete={async () => {
            if (!(await confirm(t('stream.delete')))) return;
            exclusive(async () => {
              const rest = settings.streamPresets.filter((p) => p.id !== dialog.id);
              await applySetup(rest[0]);
              savedOrStop(await patchSettings({ streamPresets: rest, streamPresetSelected: rest[0].id }));
              notify(t('stream.applied'), 'ok');
              setDialog(null);
            });
          }}
        />
      )}
      <History {...{ t, locale, round }} onOpen={openStream} />
      {drawer && <RecapDrawer stream={drawer} onClose={() => setDrawer(null)} />}
    </>
  );
}

/**
 * @param {{ t: Translator, session: LiveSession, now: number, busy: boolean, exclusive: Exclusive, player: boolean,
 *   current: StreamRecord | null, totalsError: string, streamer: StreamerRecord, takeMenu: (answer: MenuAnswer) => void,
 *   currency: string, locale: string | undefined, confirm: AppActions['confirm'], onRename: (title: string) => void }} props
 */
function RunningPanel({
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
      const answer = await api.streamerPatchMenu([{ op: 'patch', id: item.id, set: { enabled } }], null);
      if (answer?.skipped?.length) throw `Error: ${answer.skipped.join(', ')}`;
      takeMenu(answer);
    });
  return (
    <section className="panel stream-control">
      <div className="stream-control__head">
        <span className={`chip${session.paused ? ' chip--warn' : ''}`}>{t(chip)}</span>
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
        <button type="submit" className="btn" disabled={locked}>
          {t('stream.save')}
        </button>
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
        <p className="muted" role="status">
          {totalsError || t('stream.totalsLoading')}
        </p>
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
        <button
          type="button"
          className="btn btn--yellow"
          disabled={locked}
          onClick={() => exclusive(() => api.liveSetPaused(!session.paused))}
        >
          {session.paused ? t('stream.resume') : t('stream.pause')}
        </button>
        <button
          type="button"
          className="btn btn--danger"
          disabled={locked}
          onClick={async () => {
            if (await confirm(t('stream.endConfirm'))) exclusive(() => api.liveSetSession(false));
          }}
        >
          {t('stream.end')}
        </button>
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

/**
 * @param {{ t: Translator, settings: Settings, selected: StreamPreset | null, busy: boolean, autoStart: boolean, player: boolean,
 *   online: boolean, live: LiveStatus | null, status: { upgradeRequired: boolean } | null, onChoose: (preset: StreamPreset) => void,
 *   onTitle: (title: string) => void, onStart: (title: string) => void, onDialog: (kind: 'new' | 'edit' | 'duplicate') => void }} props
 */
function NextPanel({
  t,
  settings,
  selected,
  busy,
  autoStart,
  player,
  online,
  live,
  status,
  onChoose,
  onTitle,
  onStart,
  onDialog,
}) {
  const [title, setTitle] = useState(selected?.title ?? '');
  useResetOn(`${selected?.id}\u0000${selected?.title ?? ''}`, () => setTitle(selected?.title ?? ''));
  const presets = settings.streamPresets || [];
  const upgrade = Boolean(status?.upgradeRequired || live?.upgradeRequired);
  const noSetup = !selected;
  return (
    <section className="panel stream-control">
      <h2 className="panel-title">{t('stream.next')}</h2>
      <div className="row">
        <Field label={t('stream.preset')}>
          <select
            className="input"
            value={selected?.id ?? ''}
            disabled={busy}
            onChange={(e) => {
              const p = presets.find((x) => x.id === e.target.value);
              if (p && p.id !== selected?.id) onChoose(p);
            }}
          >
            {presets.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </Field>
        {
          /** @type {const} */ (['new', 'edit', 'duplicate']).map((k) => (
            <button
              key={k}
              type="button"
              className="btn btn--ghost btn--sm"
              disabled={busy || noSetup}
              onClick={() => onDialog(k)}
            >
              {t(`stream.${k}`)}
            </button>
          ))
        }
      </div>
      <Field label={t('stream.title')}>
        <input
          className="input"
          maxLength={80}
          value={title}
          onChange={(e) => setTitle(e.target.value)}
          onBlur={() => selected && title !== (selected.title ?? '') && onTitle(title)}
        />
      </Field>
      {selected && (
        <div className="row stream-chips">
          <span className="chip">
            {selected.items == null ? t('stream.all') : `${t('stream.sale')}: ${selected.items.length}`}
          </span>
          {selected.goal && <span className="chip">{selected.goal.title}</span>}
          {selected.moderation && (
            <span className="chip">{`${t('stream.moderation')}: ${t(`tips.level.${selected.moderation}`)}`}</span>
          )}
          {selected.approveMessages === true && <span className="chip">{t('stream.messages')}</span>}
        </div>
      )}
      {autoStart && <p className="muted">{t('stream.auto')}</p>}
      <button
        type="button"
        className={`btn${autoStart ? '' : ' btn--yellow'}`}
        aria-busy={busy || undefined}
        disabled={busy || noSetup || !player || upgrade}
        onClick={() => onStart(title)}
      >
        {busy ? '…' : autoStart ? t('stream.manual') : t('live.session.start')}
      </button>
      {!online && <p className="muted">{t('live.error.offline')}</p>}
    </section>
  );
}

/**
 * @param {{ t: Translator, draft: StreamPreset, setDraft: (update: (draft: StreamPreset) => StreamPreset) => void, busy: boolean,
 *   streamer: StreamerRecord, settings: Settings, onClose: () => void, onSave: () => void, onDelete: () => void }} props
 */
function SetupDialog({ t, draft, setDraft, busy, streamer, settings, onClose, onSave, onDelete }) {
  const code = String(streamer?.connect?.currency || 'eur');
  const decimals = currencyDecimals(code);
  const saved = (settings.streamPresets || []).some((p) => p.id === draft.id);
  const set = (/** @type {Partial<StreamPreset>} */ patch) => setDraft((d) => ({ ...d, ...patch }));
  const goal = streamer?.settings?.widgets?.goal;
  const choice = (/** @type {string | boolean | null | undefined} */ v) => (v == null ? '' : String(v));
  const { items: picked, goal: draftGoal } = draft;
  return (
    <Modal
      title={t('stream.preset')}
      onClose={onClose}
      onSubmit={onSave}
      dismissable={false}
      closeText={t('stream.close')}
      footer={
        <>
          {saved && (
            <button
              type="button"
              className="btn btn--ghost"
              disabled={busy || settings.streamPresets.length < 2}
              onClick={onDelete}
            >
              {t('stream.delete')}
            </button>
          )}
          <button type="submit" className="btn btn--yellow" disabled={busy || !draft.name.trim()}>
            {busy ? '…' : t('stream.save')}
          </button>
        </>
      }
    >
      <Field label={t('stream.name')}>
        <input
          className="input"
          required
          autoFocus
          maxLength={40}
          value={draft.name}
          onChange={(e) => set({ name: e.target.value })}
        />
      </Field>
      <Field label={t('stream.title')}>
        <input
          className="input"
          maxLength={80}
          value={draft.title ?? ''}
          onChange={(e) => set({ title: e.target.value })}
        />
      </Field>
      <Toggle checked={picked == null} label={t('stream.all')} onChange={(on) => set({ items: on ? null : [] })} />
      {picked != null &&
        saleEntries(streamer).map((it) => (
          <Toggle
            key={it.id}
            checked={picked.includes(it.id)}
            label={it.name}
            onChange={(on) => set({ items: on ? [...picked, it.id] : picked.filter((x) => x !== it.id) })}
          />
        ))}
      <Field label={t('stream.moderation')}>
        <select
          className="input"
          value={choice(draft.moderation)}
          onChange={(e) => set({ moderation: /** @type {StreamPreset['moderation']} */ (e.target.value || null) })}
        >
          <option value="">{t('stream.unchanged')}</option>
          {LEVELS.map((l) => (
            <option key={l} value={l}>
              {t(`tips.level.${l}`)}
            </option>
          ))}
        </select>
      </Field>
      <Field label={t('stream.messages')}>
        <select
          className="input"
          value={choice(draft.approveMessages)}
          onChange={(e) => set({ approveMessages: e.target.value === '' ? null : e.target.value === 'true' })}
        >
          <option value="">{t('stream.unchanged')}</option>
          <option value="true">{t('tips.mod.hold')}</option>
          <option value="false">{t('tips.mod.auto')}</option>
        </select>
      </Field>
      <Toggle
        checked={draftGoal != null}
        label={t('stream.goal')}
        onChange={(on) => set({ goal: on ? { title: goal?.title ?? '', amount: goal?.target ?? 10000 } : null })}
      />
      {draftGoal && (
        <>
          <Field label={t('stream.goal')}>
            <input
              className="input"
              required
              maxLength={40}
              value={draftGoal.title}
              onChange={(e) => set({ goal: { ...draftGoal, title: e.target.value } })}
            />
          </Field>
          <Field label={t('tips.widgets.target', { currency: code.toUpperCase() })}>
            <input
              className="input"
              type="number"
              required
              min={1 / 10 ** decimals}
              step={1 / 10 ** decimals}
              value={toMajorUnits(draftGoal.amount, code)}
              onChange={(e) => set({ goal: { ...draftGoal, amount: toMinorUnits(Number(e.target.value), code) } })}
            />
          </Field>
        </>
      )}
    </Modal>
  );
}

/** @param {{ label: string, value: string }} props */
function Figure({ label, value }) {
  return (
    <div className="stream-figure">
      <span className="label">{label}</span>
      <strong>{value}</strong>
    </div>
  );
}

/** @param {{ stream: StreamRecord }} props */
export function RecapBlock({ stream }) {
  const t = useTranslate();
  const settings = useSettings();
  const { guard, notify } = useActions();
  const locale = settings?.language;
  /** @type {Partial<NonNullable<StreamRecord['totals']>>} */
  const totals = stream.totals || {};
  const exportCsv = () =>
    guard(async () => {
      const contents = await streams({ id: stream.id, before: null, title: null, csv: true });
      const name = `${stream.id}.csv`;
      // The desktop host's globals are not declared on the page's types: read them by name.
      if (Reflect.get(globalThis, '__quibbet') || Reflect.get(globalThis, '__TAURI_INTERNALS__')) {
        const path = await saveTextFile(name, contents);
        if (path) notify(t('stream.csvSaved', { path }), 'ok');
      } else {
        const url = URL.createObjectURL(new Blob([contents], { type: 'text/csv;charset=utf-8' }));
        const a = document.createElement('a');
        a.href = url;
        a.download = name;
        a.click();
        clock.setTimeout(() => URL.revokeObjectURL(url), 1000);
      }
    });
  return (
    <div>
      <div className="stream-figures">
        <Figure label={t('stream.duration')} value={durationText(stream.durationSec, locale)} />
        <Figure label={t('stream.gross')} value={formatMoney(totals.gross ?? 0, totals.currency, locale)} />
        <Figure label={t('stream.net')} value={formatMoney(totals.net ?? 0, totals.currency, locale)} />
        <Figure label={t('shell.tipsPill')} value={String(totals.count ?? 0)} />
      </div>
      {stream.top && stream.top.length > 0 && (
        <>
          <h3>{t('stream.top')}</h3>
          <div className="row">
            {stream.top.map((e) => (
              <span key={e.itemId ?? e.name} className="chip">{`${e.name} × ${e.count}`}</span>
            ))}
          </div>
        </>
      )}
      <div className="row">
        <span className="muted">{stream.endReason === 'lost' ? t('stream.lost') : t('stream.ended')}</span>
        <button type="button" className="btn btn--sm" onClick={exportCsv}>
          {t('stream.csv')}
        </button>
      </div>
    </div>
  );
}

/** @param {{ stream: StreamRecord, onClose: () => void }} props */
function RecapDrawer({ stream, onClose }) {
  const t = useTranslate();
  const settings = useSettings();
  return (
    <Modal
      title={stream.title || t('stream.recap')}
      label={t('stream.recap')}
      onClose={onClose}
      closeText={t('stream.close')}
      focusClose
    >
      <RecapBlock stream={stream} />
      <ul className="stream-tips">
        {(stream.tips || []).map((tip) => (
          <li key={tip.id}>
            <strong>{tip.name || t('tips.anonymous')}</strong> <span className="muted">{tip.itemName}</span>{' '}
            <span>{formatMoney(tip.amount, tip.currency, settings?.language)}</span>
          </li>
        ))}
      </ul>
    </Modal>
  );
}

// The past streams page by page: each page one read, the next one added when asked for.
/** @param {{ t: Translator, locale: string | undefined, round: string, onOpen: (id: string) => void }} props */
function History({ t, locale, round, onOpen }) {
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
        <div className="form-error" role="alert">
          <span>{errorText(page.error)}</span>
          <button type="button" className="btn btn--sm" onClick={page.reload}>
            {t('stream.retry')}
          </button>
        </div>
      )}
      {first && rows.length === 0 && <p className="muted">{page.loading ? t('stream.loading') : t('stream.empty')}</p>}
      {!first && page.loading && !page.data && (
        <button type="button" className="btn btn--ghost" disabled>
          …
        </button>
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
        <button type="button" className="btn btn--ghost" disabled={page.loading} onClick={() => onMore(next)}>
          {page.loading ? '…' : t('stream.more')}
        </button>
      )}
    </>
  );
}
