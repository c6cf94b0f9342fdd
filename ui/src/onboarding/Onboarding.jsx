// The first-run setup: pick the streaming app, add the overlay to it, and play a card to see it.
import { useEffect, useRef, useState } from 'react';
import { useApp } from '../app/provider.jsx';
import { api, HeardFromSources, track } from '../app/bridge.js';
import { Icon } from '../design/Icon.jsx';
import { Modal } from '../design/Modal.jsx';
import { CopyField, StatusDot, Toggle } from '../design/widgets.jsx';
import { CommitTextField } from '../design/fields.jsx';
import { appSentence, StreamAppChoices } from '../shared/stream-apps.js';
import './onboarding.css';

export const HEARD_FROM_KEY = 'quibbet.heardFromAsked';
export const CHAT_CARD_KEY = 'quibbet.chatCard';
export const StreamChecks = ['none', 'scene', 'audio', 'muted', 'shutdown'];
const STEPS = 3;

function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Private modes and full storage refuse writes; the question or the card simply comes again.
  }
}

export function Onboarding({ onClose }) {
  const { settings } = useApp();
  if (!settings) return null;
  return <OnboardingDialog onClose={onClose} />;
}

function OnboardingDialog({ onClose }) {
  const app = useApp();
  const { settings, status, items, t, saveSettings, guard, notify, addItems, go } = app;
  const latest = useRef(settings);
  latest.current = settings;
  const wasOnboarded = useRef(Boolean(settings.onboarded));
  const [step, setStep] = useState(0);
  const [choice, setChoice] = useState(settings.onboarded ? settings.streamApp || null : null);
  const [testing, setTesting] = useState(false);
  const [tested, setTested] = useState(false);
  const [sawNothing, setSawNothing] = useState(false);
  const [installingStarter, setInstallingStarter] = useState(false);
  const [passwordNeeded, setPasswordNeeded] = useState(false);
  const [askSource, setAskSource] = useState(() => !settings.onboarded && storageGet(HEARD_FROM_KEY) === null);
  const lastSave = useRef(Promise.resolve());
  const movedOn = useRef(false);
  const closed = useRef(false);
  const overlays = status?.overlayClients ?? 0;

  // A failed save was shown by the provider; the dialog goes on.
  const save = (change) => {
    const p = saveSettings({ ...latest.current, ...change(latest.current) }).catch(() => undefined);
    lastSave.current = p;
    return p;
  };

  useEffect(() => {
    track('onboarding.step', { step });
  }, [step]);

  useEffect(() => {
    if (step === 1 && overlays > 0 && !movedOn.current) {
      movedOn.current = true;
      setStep(2);
    }
  }, [step, overlays]);

  // outcome: "done" (finished from the test step) or "skipped".
  const finish = async (outcome) => {
    if (closed.current) return;
    closed.current = true;
    track('onboarding.finished', { skipped: outcome === 'skipped' });
    onClose();
    if (outcome === 'done') {
      storageSet(CHAT_CARD_KEY, 'pending');
      notify(t('onb.done'), 'ok');
    }
    if (!wasOnboarded.current) {
      await lastSave.current;
      await saveSettings({ ...latest.current, onboarded: true }).catch(() => {});
    }
  };

  const choose = (id) => {
    setChoice(id);
    if (id !== latest.current.streamApp) save(() => ({ streamApp: id }));
    setStep(1);
  };

  const answerSource = (id) => {
    track('onboarding.source', { source: id });
    storageSet(HEARD_FROM_KEY, '1');
    setAskSource(false);
  };

  const addToObs = async () => {
    const scene = await guard(async () => {
      await lastSave.current;
      try {
        return await api.obsAddOverlay();
      } catch (failure) {
        if (String(failure) === 'err.obsPassword') setPasswordNeeded(true);
        throw failure;
      }
    });
    if (scene !== undefined) notify(t('connections.obs.added', { scene }), 'ok');
  };

  // The question comes as soon as the play starts: the streamer looks while it plays, not after.
  const testPlay = async (id) => {
    if (testing) return;
    setSawNothing(false);
    setTesting(true);
    setTested(true);
    try {
      await api.testPlayItem(id);
    } catch {
      // A failed test still leads to the question, whose "no" shows the stream check.
    }
    setTesting(false);
  };

  const addStarter = async () => {
    if (installingStarter) return;
    setInstallingStarter(true);
    const added = await guard(async () => {
      const packs = (await api.listPacks()) || [];
      const pack = packs.find((p) => (p.installed ?? 0) < (p.memes?.length ?? 0)) ?? packs[0];
      return pack ? api.installPack(pack.id, null) : [];
    });
    setInstallingStarter(false);
    if (added?.length) {
      addItems(added);
      notify(t('onb.packAdded', { n: added.length }), 'ok');
    }
  };

  // OBS has its own words for each check; any other app gets the same checks in general words,
  // with the fixes of that app's own set-up steps.
  const appKey = choice || 'other';
  const checkText = (c) => t(choice === 'obs' ? `connections.check.${c}` : `onb.check.${c}`);
  const checkFix = (c) => {
    if (choice === 'obs') return t(`connections.check.${c}Fix`);
    if (c === 'none') return t(`onb.${appKey}.add`);
    if (c === 'audio' || c === 'muted') return t(`onb.${appKey}.audio`);
    return t('onb.keepRunning');
  };

  const overlayAddress = status?.overlayUrl ? (
    <CopyField value={status.overlayUrl} label={t('connections.obs.overlayUrl')} />
  ) : (
    <span className="chip chip--bad">{t('connections.obs.noServer')}</span>
  );

  const footer = (
    <div className="onb-foot">
      <span className="onb-progress mono" aria-label={t('onb.progress', { n: step + 1, total: STEPS })}>
        {t('onb.progress', { n: step + 1, total: STEPS })}
        {[0, 1, 2].map((i) => (
          <span key={i} className={`onb-pip${i <= step ? ' is-on' : ''}`} />
        ))}
      </span>
      <button type="button" className="btn btn--ghost" onClick={() => finish('skipped')}>
        {t('onb.skip')}
      </button>
      {step > 0 && (
        <button type="button" className="btn" onClick={() => setStep(step - 1)}>
          <Icon name="arrowLeft" size="1rem" /> {t('onb.back')}
        </button>
      )}
      {step === 1 && (
        <button type="button" className="btn btn--yellow" onClick={() => setStep(2)}>
          {t('onb.next')} <Icon name="arrowRight" size="1rem" />
        </button>
      )}
    </div>
  );

  return (
    <Modal wide title={t('onb.title')} onClose={() => finish('skipped')} footer={footer}>
      {step === 0 && (
        <section className="onb-s1">
          <h3>{t('onb.s1.title')}</h3>
          <p className="muted">{t('onb.s1.body')}</p>
          <div className="onb-apps" role="radiogroup" aria-label={t('onb.s1.title')}>
            {StreamAppChoices.map((a) => (
              <button
                key={a.id}
                type="button"
                role="radio"
                aria-checked={choice === a.id}
                className={`onb-app${choice === a.id ? ' is-on' : ''}`}
                onClick={() => choose(a.id)}
              >
                <Icon name={a.icon} badge={a.color} size="2.6rem" />
                <span>{t(a.key)}</span>
              </button>
            ))}
          </div>
          {askSource && (
            <div className="onb-source">
              <p>{t('onb.source.title')}</p>
              <div className="row">
                {HeardFromSources.map((s) => (
                  <button key={s} type="button" className={`btn btn--sm${s === 'skip' ? ' btn--ghost' : ''}`} onClick={() => answerSource(s)}>
                    {t(`onb.source.${s}`)}
                  </button>
                ))}
              </div>
            </div>
          )}
        </section>
      )}
      {step === 1 && (
        <section className="onb-s2">
          <h3>{appSentence(t, 'onb.s2.title', choice)}</h3>
          <p className={`onb-live${overlays > 0 ? ' is-on' : ''}`} aria-live="polite">
            {overlays > 0 ? (
              <>
                <StatusDot state="connected" /> {t('onb.live.connected')} <Icon name="check" size="1rem" />
              </>
            ) : (
              <>
                <StatusDot state="connecting" /> {t('onb.live.waiting')}
                <span className="onb-dots" aria-hidden="true">
                  <span>.</span>
                  <span>.</span>
                  <span>.</span>
                </span>
              </>
            )}
          </p>
          {choice === 'obs' ? (
            <div className="panel onb-auto">
              <p>{t('onb.obs.autoBody')}</p>
              {(settings.obs?.password || passwordNeeded) && (
                <CommitTextField
                  secret
                  label={t('connections.obs.wsPassword')}
                  hint={t('onb.obs.passwordHint')}
                  value={settings.obs?.password ?? ''}
                  onCommit={(password) => save((s) => ({ obs: { ...(s.obs || {}), password } }))}
                />
              )}
              <button type="button" className="btn btn--lg btn--yellow" onClick={addToObs}>
                <Icon name="sparkle" size="1.2rem" /> {t('onb.obs.autoPrimary')}
              </button>
              <p className="muted">{t('onb.copyFallback')}</p>
              {overlayAddress}
            </div>
          ) : (
            <>
              {overlayAddress}
              <ol className="onb-steps">
                <li>{t(`onb.${choice || 'other'}.add`)}</li>
                <li>{t('onb.paste')}</li>
                <li>{t('onb.size')}</li>
                <li>{t(`onb.${choice || 'other'}.audio`)}</li>
                <li>{t('onb.keepRunning')}</li>
                <li>{t('onb.top')}</li>
              </ol>
            </>
          )}
        </section>
      )}
      {step === 2 && (
        <section className="onb-s3">
          <h3>{t('onb.s4.title')}</h3>
          <p>{t('onb.s4.body')}</p>
          {items.length > 0 ? (
            // Not disabled while it plays: a disabled button would drop the focus to the page.
            <div className="row">
              <button type="button" className="btn btn--lg btn--pink" aria-disabled={testing || undefined} onClick={() => testPlay(items[0].id)}>
                <Icon name="play" size="1.2rem" /> {t('onb.s4.play', { name: items[0].name })}
              </button>
              <span className="muted onb-playing" role="status">
                {testing ? t('onb.playing') : ''}
              </span>
            </div>
          ) : (
            <div className="panel onb-empty">
              <p>{t('onb.noLibrary')}</p>
              <button type="button" className="btn btn--lg btn--yellow" disabled={installingStarter} onClick={addStarter}>
                <Icon name="sparkle" size="1.2rem" /> {t('onb.starterPack')}
              </button>
              <button
                type="button"
                className="btn"
                onClick={() => {
                  go('add');
                  finish('skipped');
                }}
              >
                {t('nav.add')}
              </button>
            </div>
          )}
          {tested && !sawNothing && (
            <div className="onb-ask" role="group" aria-label={appSentence(t, 'onb.seeIt', choice)}>
              <h4>{appSentence(t, 'onb.seeIt', choice)}</h4>
              <div className="row">
                <button type="button" className="btn btn--mint" onClick={() => finish('done')}>
                  <Icon name="check" size="1rem" /> {t('onb.seeYes')}
                </button>
                <button type="button" className="btn" onClick={() => setSawNothing(true)}>
                  {t('onb.seeNo')}
                </button>
              </div>
            </div>
          )}
          {sawNothing && (
            <div className="panel onb-fix">
              <h4>{t('connections.check.title')}</h4>
              <ul>
                {StreamChecks.map((c) => (
                  <li key={c}>
                    <strong>{checkText(c)}</strong>
                    <p className="muted">{checkFix(c)}</p>
                  </li>
                ))}
              </ul>
              <div className="row">
                <button type="button" className="btn" onClick={() => setStep(1)}>
                  <Icon name="arrowLeft" size="1rem" /> {t('onb.backToAdd')}
                </button>
                <button type="button" className="btn btn--mint" onClick={() => finish('done')}>
                  {t('onb.finish')}
                </button>
              </div>
            </div>
          )}
          <div className="onb-consent">
            <Toggle
              checked={Boolean(settings.shareUsageData)}
              onChange={(v) => save(() => ({ shareUsageData: v }))}
              label={t('settings.shareUsageData')}
            />
            <p className="muted">{t('onb.consentHint')}</p>
          </div>
        </section>
      )}
    </Modal>
  );
}
