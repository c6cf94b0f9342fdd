// The three steps of the first-run setup and its footer. The dialog holds the state and the
// actions; each step shows one part of it.
import { useEffect, useId, useRef } from 'react';
import { HeardFromSources } from './heard-from.js';
import { useActions, useLibrary, useSettings, useStatus } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Button } from '../design/Button.jsx';
import { Icon } from '../design/Icon.jsx';
import { Toggle } from '../design/FormControls.jsx';
import { CopyField } from '../design/CopyField.jsx';
import { StatusDot } from '../design/StatusDot.jsx';
import { moveAmongRadios, useTabStop } from '../design/roving-focus.js';
import { CommitTextField } from '../design/SettingFields.jsx';
import { appSentence, StreamAppChoices } from '../shared/stream-apps.js';

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('../app/records.js').Settings} Settings */
/** @typedef {'done' | 'skipped'} Outcome done: finished from the test step */
/** @typedef {(outcome: Outcome) => void} Finish */
/** @typedef {import('../app/records.js').StreamApp} StreamApp */
/** @typedef {(change: (settings: Settings) => import('../app/records.js').SettingsPatch) => Promise<unknown>} SaveChange the change is made from the newest settings */
/** @typedef {{ id: string, fix: string, causes: string[] }} CauseGroup */

export const StreamChecks = ['none', 'scene', 'audio', 'muted', 'shutdown'];
const STEPS = 3;

/** @param {{ step: number, setStep: (step: number) => void, finish: Finish }} props */
export function OnboardingFooter({ step, setStep, finish }) {
  const t = useTranslate();
  return (
    <div className="onb-foot">
      {/* The words are read (and told again as the step changes); the pips only draw them. */}
      <span className="onb-progress mono" aria-live="polite">
        {t('onb.progress', { n: step + 1, total: STEPS })}
        <span className="onb-pips" aria-hidden="true">
          {[0, 1, 2].map((i) => (
            <span key={i} className={`onb-pip${i <= step ? ' is-on' : ''}`} />
          ))}
        </span>
      </span>
      <Button variant="ghost" onClick={() => finish('skipped')}>
        {t('onb.skip')}
      </Button>
      {step > 0 && (
        <Button onClick={() => setStep(step - 1)}>
          <Icon name="arrowLeft" size="1rem" /> {t('onb.back')}
        </Button>
      )}
      {step === 1 && (
        <Button variant="yellow" onClick={() => setStep(2)}>
          {t('onb.next')} <Icon name="arrowRight" size="1rem" />
        </Button>
      )}
    </div>
  );
}

/** @typedef {import('react').RefObject<HTMLHeadingElement | null>} HeadRef the step's heading, which takes the focus as the step changes */

/** @param {{ choice: StreamApp | null, choose: (app: StreamApp) => void, askSource: boolean, answerSource: (source: string) => void, headRef: HeadRef }} props */
export function ChooseAppStep({ choice, choose, askSource, answerSource, headRef }) {
  const t = useTranslate();
  // One Tab stop for the group: the app last focused, at first the chosen one (or the first).
  const tabStop = useTabStop(
    StreamAppChoices.map((a) => a.id),
    choice,
  );
  return (
    <section>
      <h3 ref={headRef} tabIndex={-1}>
        {t('onb.s1.title')}
      </h3>
      <p className="muted">{t('onb.s1.body')}</p>
      <div className="onb-apps" role="radiogroup" aria-label={t('onb.s1.title')} onKeyDown={moveAmongRadios}>
        {StreamAppChoices.map((a) => (
          <button
            key={a.id}
            type="button"
            role="radio"
            aria-checked={choice === a.id}
            {...tabStop(a.id)}
            className={`onb-app${choice === a.id ? ' is-on' : ''}`}
            // The choices are the stream apps the settings record names.
            onClick={() => choose(/** @type {StreamApp} */ (a.id))}
          >
            <Icon name={a.icon} badge={a.color} size="2.6rem" />
            <span>{t(a.key)}</span>
          </button>
        ))}
      </div>
      {askSource && <SourceQuestion answerSource={answerSource} />}
    </section>
  );
}

// Each answer is read with the question ("Where did you hear about Quibbet? Other"), so it is
// not taken for the app named "Other" above it.
/** @param {{ answerSource: (source: string) => void }} props */
function SourceQuestion({ answerSource }) {
  const t = useTranslate();
  const id = useId();
  return (
    <div className="onb-source" role="group" aria-labelledby={`${id}-q`}>
      <p id={`${id}-q`}>{t('onb.source.title')}</p>
      <div className="row">
        {HeardFromSources.map((s) => (
          <Button
            key={s}
            id={`${id}-${s}`}
            aria-labelledby={`${id}-q ${id}-${s}`}
            variant={s === 'skip' ? 'ghost' : undefined}
            size="sm"
            onClick={() => answerSource(s)}
          >
            {t(`onb.source.${s}`)}
          </Button>
        ))}
      </div>
    </div>
  );
}

function OverlayAddress() {
  const t = useTranslate();
  const status = useStatus();
  return status?.overlayUrl ? (
    <CopyField value={status.overlayUrl} label={t('connections.obs.overlayUrl')} />
  ) : (
    <span className="chip chip--bad">{t('connections.obs.noServer')}</span>
  );
}

/** @param {{ choice: StreamApp | null, overlays: number, passwordNeeded: boolean, save: SaveChange, addToObs: () => void, headRef: HeadRef }} props */
export function AddOverlayStep({ choice, overlays, passwordNeeded, save, addToObs, headRef }) {
  const t = useTranslate();
  const settings = useSettings();
  if (!settings) return null;
  return (
    <section>
      <h3 ref={headRef} tabIndex={-1}>
        {appSentence(t, 'onb.s2.title', choice)}
      </h3>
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
          <Button variant="yellow" size="lg" onClick={addToObs}>
            <Icon name="sparkle" size="1.2rem" /> {t('onb.obs.autoPrimary')}
          </Button>
          <p className="muted">{t('onb.copyFallback')}</p>
          <OverlayAddress />
        </div>
      ) : (
        // The address sits in the step that says to paste it.
        <ol className="onb-steps">
          <li>{t(`onb.${choice || 'other'}.add`)}</li>
          <li className="onb-paste">
            {t('onb.paste')}
            <OverlayAddress />
          </li>
          <li>{t('onb.size')}</li>
          <li>{t(`onb.${choice || 'other'}.audio`)}</li>
          <li>{t('onb.keepRunning')}</li>
          <li>{t('onb.top')}</li>
        </ol>
      )}
    </section>
  );
}

// The causes a "nothing happened" can have, each with its fix. OBS has its own words for each;
// any other app gets them in general words, with the fixes of that app's own set-up steps, so
// causes that share a fix are listed together under it once. A connected overlay page rules out
// a missing browser source.
/** @param {Translator} t @param {StreamApp | null} choice @param {number} overlays @returns {CauseGroup[]} */
export function streamCauses(t, choice, overlays) {
  const appKey = choice || 'other';
  const text = (/** @type {string} */ c) => t(choice === 'obs' ? `connections.check.${c}` : `onb.check.${c}`);
  const fix = (/** @type {string} */ c) => {
    // The Connections panel's fixes for a missing source point at its own "Fix in OBS", which
    // this step has not: here they are the set-up step's own words (its automatic add is one
    // Back away).
    if (choice === 'obs' && c === 'none') return t('onb.obs.autoBody');
    if (choice === 'obs' && c === 'scene') return t('onb.keepRunning');
    if (choice === 'obs') return t(`connections.check.${c}Fix`);
    if (c === 'none') return t(`onb.${appKey}.add`);
    if (c === 'audio' || c === 'muted') return t(`onb.${appKey}.audio`);
    return t('onb.keepRunning');
  };
  /** @type {CauseGroup[]} */
  const groups = [];
  for (const c of StreamChecks) {
    if (c === 'none' && overlays > 0) continue;
    const f = fix(c);
    const same = groups.find((g) => g.fix === f);
    if (same) same.causes.push(text(c));
    else groups.push({ id: c, fix: f, causes: [text(c)] });
  }
  return groups;
}

/** @param {{ choice: StreamApp | null, setStep: (step: number) => void, finish: Finish }} props */
function StreamFix({ choice, setStep, finish }) {
  const t = useTranslate();
  const status = useStatus();
  // It stands in place of the answer pressed: its heading takes the focus.
  const head = useRef(/** @type {HTMLHeadingElement | null} */ (null));
  useEffect(() => head.current?.focus(), []);
  return (
    <div className="panel onb-fix">
      <h4 ref={head} tabIndex={-1}>
        {t('connections.check.title')}
      </h4>
      <ul>
        {streamCauses(t, choice, status?.overlayClients || 0).map((g) => (
          <li key={g.id}>
            {g.causes.map((c) => (
              <strong key={c}>{c}</strong>
            ))}
            <p className="muted">{g.fix}</p>
          </li>
        ))}
      </ul>
      <div className="row">
        <Button onClick={() => setStep(1)}>
          <Icon name="arrowLeft" size="1rem" /> {t('onb.backToAdd')}
        </Button>
        <Button variant="mint" onClick={() => finish('done')}>
          {t('onb.finish')}
        </Button>
      </div>
    </div>
  );
}

/**
 * @param {object} props
 * @param {StreamApp | null} props.choice
 * @param {boolean} props.testing whether the test play runs
 * @param {boolean} props.tested whether a test play was started
 * @param {boolean} props.sawNothing
 * @param {(saw: boolean) => void} props.setSawNothing
 * @param {(id: string) => void} props.testPlay
 * @param {boolean} props.installingStarter
 * @param {() => void} props.addStarter
 * @param {SaveChange} props.save
 * @param {(step: number) => void} props.setStep
 * @param {Finish} props.finish
 * @param {HeadRef} props.headRef
 */
export function TestStep({
  choice,
  testing,
  tested,
  sawNothing,
  setSawNothing,
  testPlay,
  installingStarter,
  addStarter,
  save,
  setStep,
  finish,
  headRef,
}) {
  const t = useTranslate();
  const items = useLibrary();
  const settings = useSettings();
  const { go } = useActions();
  if (!settings) return null;
  return (
    <section className="onb-s3">
      <h3 ref={headRef} tabIndex={-1}>
        {t('onb.s4.title')}
      </h3>
      <p>{t('onb.s4.body')}</p>
      {items.length > 0 ? (
        // Not disabled while it plays: a disabled button would drop the focus to the page.
        <div className="row">
          <Button variant="pink" size="lg" aria-disabled={testing || undefined} onClick={() => testPlay(items[0].id)}>
            <Icon name="play" size="1.2rem" /> {t('onb.s4.play', { name: items[0].name })}
          </Button>
          <span className="muted" role="status">
            {testing ? t('onb.playing') : ''}
          </span>
        </div>
      ) : (
        <div className="panel onb-empty">
          <p>{t('onb.noLibrary')}</p>
          <Button variant="yellow" size="lg" disabled={installingStarter} onClick={addStarter}>
            <Icon name="sparkle" size="1.2rem" /> {t('onb.starterPack')}
          </Button>
          <Button
            onClick={() => {
              go('add');
              finish('skipped');
            }}
          >
            {t('nav.add')}
          </Button>
        </div>
      )}
      {/* The question comes once the play has run, while the focus stays on the play button:
          a live region that is always there tells it. */}
      <div aria-live="polite">
        {tested && !sawNothing && (
          <div role="group" aria-label={appSentence(t, 'onb.seeIt', choice)}>
            <h4>{appSentence(t, 'onb.seeIt', choice)}</h4>
            <div className="row">
              <Button variant="mint" onClick={() => finish('done')}>
                <Icon name="check" size="1rem" /> {t('onb.seeYes')}
              </Button>
              <Button onClick={() => setSawNothing(true)}>{t('onb.seeNo')}</Button>
            </div>
          </div>
        )}
      </div>
      {sawNothing && <StreamFix choice={choice} setStep={setStep} finish={finish} />}
      <div>
        <Toggle
          checked={Boolean(settings.shareUsageData)}
          onChange={(v) => save(() => ({ shareUsageData: v }))}
          label={t('settings.shareUsageData')}
        />
        <p className="muted">{t('onb.consentHint')}</p>
      </div>
    </section>
  );
}
