// The live tip session of one stream: setups applied before going live, the running session with
// its totals and controls, the recap after it ends, and the history of past streams.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useActions, useLive, useSettings, useStatusOf, useStreamer } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { useBusyAction } from '../app/busy.js';
import { api, streams } from '../app/bridge.js';
import { useCommand } from '../app/commands.js';
import { streamRecord } from '../app/reads.js';
import { clock } from '../shared/clock.js';
import { useLatest } from '../shared/hooks.js';
import { focusWhenShown } from '../shared/dom.js';
import { RunningPanel } from './RunningPanel.jsx';
import { NextPanel } from './NextPanel.jsx';
import { SetupDialog } from './SetupDialog.jsx';
import { RecapBlock, RecapDrawer } from './RecapDrawer.jsx';
import { StreamHistory } from './StreamHistory.jsx';
import { menuApplied, mergeMenu, saleEntries } from './stream-records.js';
import { Button } from '../design/Button.jsx';
import { failureDetail, failureLine } from '../app/service-failures.js';
import { leftOffBy, selectedSetup } from '../app/stream-setups.js';

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('../app/records.js').Settings} Settings */
/** @typedef {import('../app/records.js').StreamPreset} StreamPreset */
/** @typedef {import('../app/records.js').StreamerRecord} StreamerRecord */
/** @typedef {import('../app/context-value.js').AppActions} AppActions */
/** @typedef {import('../app/bridge.js').MenuAnswer} MenuAnswer */
/** @typedef {import('./stream-records.js').StreamRecord} StreamRecord */
/** @typedef {import('./stream-records.js').Exclusive} Exclusive */

export const STREAM_POLL_MS = 30000;

// The steps of applying a setup by their names in a sentence ("the cards on sale"), not by the
// labels of the chips that show them.
/** @type {Record<string, string>} */
const STEP_NAMES = {
  'stream.sale': 'stream.step.sale',
  'stream.goal': 'stream.step.goal',
  'stream.moderation': 'stream.step.moderation',
  'stream.messages': 'stream.step.messages',
};
// The failed steps as the language lists them: its own separators and its "and".
const stepList = (/** @type {string[]} */ steps, /** @type {Translator} */ t) =>
  new Intl.ListFormat(t.language, { type: 'conjunction' }).format(steps.map((k) => t(STEP_NAMES[k] ?? k)));
// A sentence that a step's name begins ("{step} konnte nicht…") starts with a capital letter.
const sentence = (/** @type {string} */ text, /** @type {string} */ language) =>
  text.charAt(0).toLocaleUpperCase(language) + text.slice(1);
const newId = () => globalThis.crypto.randomUUID();

class StepError extends Error {
  /** @param {string | string[]} step the translation keys of the step's names @param {unknown} cause */
  constructor(step, cause) {
    super(String(step));
    this.cause = cause;
    this.steps = Array.isArray(step) ? step : [step];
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

/** @param {AppActions['notify']} notify @param {Translator} t @returns {[boolean, Exclusive]} */
function useExclusive(notify, t) {
  const { busy, run } = useBusyAction({
    onError: (failure) => {
      if (failure instanceof ShownError) return;
      // The app's line in the toast; the service's own words behind its "Details".
      const line = failureLine(t, failure instanceof StepError ? failure.cause : failure);
      const text =
        failure instanceof StepError
          ? sentence(t('stream.failed', { step: stepList(failure.steps, t), msg: line.text }), t.language)
          : t('common.error', { msg: line.text });
      notify(text, 'error', { detail: line.detail });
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
  const [saleCheck, setSaleCheck] = useState(/** @type {import('./NextPanel.jsx').SaleCheck | null} */ (null));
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
  // The record is read again every 30 s: the line says so, the service's words are its detail.
  const totalsError =
    currentAnswer.error == null
      ? null
      : { text: t('stream.figuresFailed'), detail: failureDetail(t, currentAnswer.error) };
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
    const step = async (/** @type {string | string[]} */ name, /** @type {() => Promise<unknown>} */ work) => {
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
      const answer = menuApplied(await api.streamerPatchMenu(ops, null));
      take(mergeMenu(record, answer));
    });
    // The goal, the moderation and the messages in one profile update: one request, one answer.
    const { goal: presetGoal } = preset;
    /** @type {Record<string, unknown>} */
    const profile = {};
    const steps = [];
    if (presetGoal) {
      profile.widgets = {
        goal: { title: presetGoal.title, target: presetGoal.amount, since: Math.floor(clock.now() / 1000) },
      };
      steps.push('stream.goal');
    }
    if (preset.moderation != null) {
      profile.moderationLevel = preset.moderation;
      steps.push('stream.moderation');
    }
    if (preset.approveMessages != null) {
      profile.messages = preset.approveMessages ? 'hold' : 'auto';
      steps.push('stream.messages');
    }
    if (steps.length)
      await step(steps, async () => {
        take(await api.streamerSaveProfile({ settings: profile }));
        if (presetGoal) await api.liveWidgetsRefresh();
      });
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

  const hasCurrent = current && current.id === sessionId;
  const recapShown = !running && sessionId && hasCurrent && dismissed !== sessionId;
  // Going live, ending and leaving the recap each replace the panel with the pressed button in
  // it: the focus goes to the new panel's first words, not to the page.
  const panel = running ? 'running' : recapShown ? 'recap' : 'next';
  const shownPanel = useRef(panel);
  useEffect(() => {
    if (shownPanel.current === panel) return;
    shownPanel.current = panel;
    focusWhenShown(() => /** @type {HTMLElement | null} */ (document.querySelector('.stream-control [data-landing]')));
  }, [panel]);

  if (!settings || !streamer) return null;

  /** @param {StreamPreset} preset @param {boolean} apply */
  const saveSetup = async (preset, apply) => {
    if (apply) await applySetup(preset);
    const others = (settings.streamPresets || []).filter((p) => p.id !== preset.id);
    savedOrStop(await patchSettings({ streamPresets: [...others, preset], streamPresetSelected: preset.id }));
  };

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
          <h2 className="panel-title" tabIndex={-1} data-landing>
            {current.title || t('stream.recap')}
          </h2>
          <RecapBlock stream={current} />
          <Button variant="yellow" onClick={() => setDismissed(sessionId)}>
            {t('stream.back')}
          </Button>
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
          saleCheck={saleCheck && saleCheck.setupId === selected?.id ? saleCheck : null}
          onStart={(title, answer) => {
            if (!selected) return;
            // Entries on sale that the setup would take off the menu are named first; the
            // streamer takes them off or adds them to the setup, then goes live.
            const off = leftOffBy(selected, saleEntries(streamerRef.current));
            if (off.length && !answer) {
              setSaleCheck({ setupId: selected.id, names: off.map((e) => e.name), ids: off.map((e) => e.id) });
              return;
            }
            setSaleCheck(null);
            const items =
              answer === 'add' && selected.items ? [...selected.items, ...off.map((e) => e.id)] : selected.items;
            exclusive(async () => {
              await saveSetup({ ...selected, items, title: title.trim() }, true);
              notify(t('stream.applied'), 'ok');
              await api.liveSetSession(true);
            });
          }}
          onNewSetup={() =>
            setDialog({
              id: newId(),
              name: '',
              title: '',
              items: null,
              goal: null,
              moderation: null,
              approveMessages: null,
            })
          }
          onPlayHere={() =>
            exclusive(async () => {
              // A failed save was shown by the provider: no take-over then.
              if (settings.tips?.trunePlayer === false && !(await patchSettings({ tips: { trunePlayer: true } })))
                return;
              await api.liveTakeOver();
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
      <StreamHistory {...{ t, locale, round }} onOpen={openStream} />
      {drawer && <RecapDrawer stream={drawer} onClose={() => setDrawer(null)} />}
    </>
  );
}
