// The first-run setup: pick the streaming app, add the overlay to it, and play a card to see it.
import { useEffect, useRef, useState } from 'react';
import { useActions, useLibrary, useSettings, useStatus } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { api, track } from '../app/bridge.js';
import { useCommand } from '../app/commands.js';
import { reads } from '../app/reads.js';
import { useBusyAction } from '../app/busy.js';
import { Modal } from '../design/Modal.jsx';
import { AddOverlayStep, ChooseAppStep, OnboardingFooter, TestStep } from './steps.jsx';
import './onboarding.css';
import { useLatest } from '../shared/hooks.js';
import { clock } from '../shared/clock.js';

/** @typedef {import('../app/records.js').Settings} Settings */
/** @typedef {import('./steps.jsx').Outcome} Outcome */
/** @typedef {import('../app/records.js').StreamApp} StreamApp */
/** @typedef {import('./steps.jsx').SaveChange} SaveChange */

export const HEARD_FROM_KEY = 'quibbet.heardFromAsked';
export const CHAT_CARD_KEY = 'quibbet.chatCard';

/** @param {string} key */
function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** @param {string} key @param {string} value */
function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Private modes and full storage refuse writes; the question or the card simply comes again.
  }
}

// Once the dialog is gone the focus is back where the streamer was; opened at the start it had
// nowhere to go back to, so it goes to the board's first card, or to the view shown.
function focusAfterOnboarding() {
  clock.frame(() => {
    const at = document.activeElement;
    if (at && at !== document.body) return;
    const place = /** @type {HTMLElement | null} */ (
      document.querySelector('.lib-card__play') ?? document.querySelector('.nav-btn[aria-current="page"]')
    );
    place?.focus();
  });
}

/** @param {{ onClose: () => void }} props */
export function Onboarding({ onClose }) {
  const settings = useSettings();
  if (!settings) return null;
  return <OnboardingDialog onClose={onClose} />;
}

/** @param {{ onClose: () => void }} props */
function OnboardingDialog({ onClose }) {
  const t = useTranslate();
  // Drawn only once the settings have loaded, and loaded settings never go back to null.
  const settings = /** @type {Settings} */ (useSettings());
  const status = useStatus();
  const { patchSettings, guard, notify, addItems } = useActions();
  const latest = useLatest(settings);
  const wasOnboarded = useRef(Boolean(settings.onboarded));
  const [step, setStep] = useState(0);
  const [choice, setChoice] = useState(
    /** @type {StreamApp | null} */ (settings.onboarded ? settings.streamApp || null : null),
  );
  const [testing, setTesting] = useState(false);
  const [tested, setTested] = useState(false);
  const [sawNothing, setSawNothing] = useState(false);
  const [passwordNeeded, setPasswordNeeded] = useState(false);
  const [askSource, setAskSource] = useState(() => !settings.onboarded && storageGet(HEARD_FROM_KEY) === null);
  const lastSave = useRef(/** @type {Promise<unknown>} */ (Promise.resolve()));
  const movedOn = useRef(false);
  const closed = useRef(false);
  const overlays = status?.overlayClients ?? 0;

  // A failed save was shown by the provider; the dialog goes on.
  /** @type {SaveChange} */
  const save = (change) => {
    const p = patchSettings(change(latest.current));
    lastSave.current = p;
    return p;
  };

  useEffect(() => {
    track('onboarding.step', { step });
  }, [step]);

  // The step's heading takes the focus as the step changes: the control that moved on is gone
  // with its step, and the heading tells where the streamer is now.
  const headRef = useRef(/** @type {HTMLHeadingElement | null} */ (null));
  const shownStep = useRef(step);
  useEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    headRef.current?.focus();
  }, [step]);

  useEffect(() => {
    if (step === 1 && overlays > 0 && !movedOn.current) {
      movedOn.current = true;
      setStep(2);
    }
  }, [step, overlays]);

  // outcome: "done" (finished from the test step) or "skipped".
  const finish = async (/** @type {Outcome} */ outcome) => {
    if (closed.current) return;
    closed.current = true;
    track('onboarding.finished', { skipped: outcome === 'skipped' });
    onClose();
    focusAfterOnboarding();
    if (outcome === 'done') {
      storageSet(CHAT_CARD_KEY, 'pending');
      // Said as the status pill says it: of the overlay, and only when one is connected.
      notify(overlays > 0 ? t('onb.done') : t('onb.doneNoOverlay'), overlays > 0 ? 'ok' : 'info');
    }
    if (!wasOnboarded.current) {
      await lastSave.current;
      await patchSettings({ onboarded: true });
    }
  };

  const choose = (/** @type {StreamApp} */ id) => {
    setChoice(id);
    if (id !== latest.current.streamApp) save(() => ({ streamApp: id }));
    setStep(1);
  };

  const answerSource = (/** @type {string} */ id) => {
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
  const testPlay = async (/** @type {string} */ id) => {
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

  // The starter pack comes from the pack list, read once the test step offers it (an empty library).
  const cards = useLibrary();
  const offersStarter = step === 2 && cards.length === 0;
  const packList = useCommand(reads.packs, { enabled: offersStarter });
  const starter = useBusyAction();
  const addStarter = () =>
    starter.run(async () => {
      // A failed read was shown; a press then reads the list again.
      const read = packList.error == null && packList.data !== undefined ? packList.data : await packList.reload();
      if (read === undefined) return;
      // No pack at all is this build having none: said so, as is a pack with nothing left to add.
      const packs = Array.isArray(read) ? read : [];
      const pack = packs.find((p) => (p.installed ?? 0) < (p.memes?.length ?? 0)) ?? packs[0];
      if (!pack) {
        notify(t('onb.noPacks'), 'info');
        return;
      }
      const added = await api.installPack(pack.id, null);
      if (added?.length) {
        addItems(added);
        notify(t('onb.packAdded', { n: added.length }), 'ok');
      } else notify(t('onb.packNothing'), 'info');
    });

  return (
    <Modal
      wide
      title={t('onb.title')}
      onClose={() => finish('skipped')}
      footer={<OnboardingFooter step={step} setStep={setStep} finish={finish} />}
    >
      {step === 0 && (
        <ChooseAppStep
          choice={choice}
          choose={choose}
          askSource={askSource}
          answerSource={answerSource}
          headRef={headRef}
        />
      )}
      {step === 1 && (
        <AddOverlayStep
          choice={choice}
          overlays={overlays}
          passwordNeeded={passwordNeeded}
          save={save}
          addToObs={addToObs}
          headRef={headRef}
        />
      )}
      {step === 2 && (
        <TestStep
          choice={choice}
          testing={testing}
          tested={tested}
          sawNothing={sawNothing}
          setSawNothing={setSawNothing}
          testPlay={testPlay}
          installingStarter={starter.busy || packList.loading}
          addStarter={addStarter}
          save={save}
          setStep={setStep}
          finish={finish}
          headRef={headRef}
        />
      )}
    </Modal>
  );
}
