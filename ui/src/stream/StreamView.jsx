// The control room for going on air: overlay count and test, the streaming-app set-up with the
// OBS check, the stage, the live tip session, the tips and the log.
import { useEffect, useRef, useState } from 'react';
import { useActions, useLive, useSettings, useStatusOf } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { useBusyAction } from '../app/busy.js';
import { Part, usePart } from '../app/parts.jsx';
import { api } from '../app/bridge.js';
import { Icon } from '../design/Icon.jsx';
import { SegmentedControl, Slider, Toggle } from '../design/FormControls.jsx';
import { CopyField } from '../design/CopyField.jsx';
import { StatusDot } from '../design/StatusDot.jsx';
import { BusyText } from '../design/KeptWords.jsx';
import { CommitTextField, ConnectionStatus, SettingRow, SettingSection, SetupStep } from '../design/SettingFields.jsx';
import { Button } from '../design/Button.jsx';
import { moveAmongRadios, useTabStop } from '../design/roving-focus.js';
import { appSentence, obsSentence, StreamAppChoices } from '../shared/stream-apps.js';
import { problemWords, zonePresetsFor } from './stream-rules.js';
import { StreamControl } from './StreamControl.jsx';
import { LiveTipsPanel } from './LiveTipsPanel.jsx';
import { ActivityLog } from './ActivityLog.jsx';
import './stream.css';
import { Ranges } from '../app/records.js';

/** @typedef {import('../app/records.js').Status} Status */
/** @typedef {import('../app/records.js').Settings} Settings */
/** @typedef {import('../app/records.js').StageSettings} StageSettings */

const MANUAL_APPS = new Set(['streamlabs', 'meld', 'xsplit', 'twitchstudio']);

const overlayCount = (/** @type {Status | null} */ status) => status?.overlayClients || 0;
const overlayShown = (/** @type {Status | null} */ s) =>
  s && { obs: s.obs, overlayClients: s.overlayClients, overlayAudio: s.overlayAudio, overlayUrl: s.overlayUrl };

function Toolbar() {
  const t = useTranslate();
  const settings = useSettings();
  const n = useStatusOf(overlayCount);
  const { guard, notify } = useActions();
  const app = settings?.streamApp;
  const sendTest = async () => {
    if (n === 0) {
      notify(appSentence(t, 'connections.obs.noOverlay', app), 'error');
      return;
    }
    const ok = await guard(async () => {
      await api.testOverlay();
      return true;
    });
    if (ok) notify(appSentence(t, 'connections.obs.testSent', app), 'ok');
  };
  return (
    <div className="panel stream-toolbar row">
      <StatusDot state={n > 0 ? 'connected' : 'off'} />
      <span>{t('connections.obs.overlayCount', { n })}</span>
      <Button variant="pink" icon="sparkle" onClick={sendTest}>
        {t('connections.obs.step3')}
      </Button>
    </div>
  );
}

function ConnectionPanel() {
  const t = useTranslate();
  // Drawn only once the settings have loaded (StreamView).
  const settings = /** @type {Settings} */ (useSettings());
  const status = useStatusOf(overlayShown);
  const { patchSettings: save, guard, notify } = useActions();
  const [check, setCheck] = useState(/** @type {import('./stream-rules.js').ObsOverlayCheck | null} */ (null));
  const checking = useBusyAction();
  const streamApp = settings.streamApp;
  const choice = StreamAppChoices.find((c) => c.id === streamApp) || StreamAppChoices[StreamAppChoices.length - 1];
  const isObs = streamApp === 'obs';
  const obsState = isObs ? status?.obs?.state || 'off' : 'off';
  const clients = status?.overlayClients || 0;
  const suspended = status?.overlayAudio != null && status.overlayAudio !== 'running';
  const words = problemWords(check);

  // An answer for a state that has already changed again is stale.
  const stamp = useRef(0);
  useEffect(() => {
    const mine = ++stamp.current;
    if (obsState !== 'connected') return undefined;
    api.obsCheckOverlay().then(
      (answer) => mine === stamp.current && setCheck(answer),
      () => {},
    );
    return () => {
      stamp.current += 1;
    };
  }, [obsState]);

  // A failure is reported as the guard does: an OBS failure arrives as its key and is shown translated.
  const runCheck = async () => {
    const answer = await checking.run(() => api.obsCheckOverlay());
    if (answer !== undefined) setCheck(answer);
  };
  const addOverlay = async () => {
    const scene = await guard(() => api.obsAddOverlay());
    if (scene !== undefined) notify(t('connections.obs.added', { scene }), 'ok');
  };
  const manualKey = MANUAL_APPS.has(streamApp) ? streamApp : 'other';
  const appStop = useTabStop(
    StreamAppChoices.map((c) => c.id),
    streamApp,
  );

  return (
    <section className="panel">
      <h2 className="panel-title">
        <Icon name={choice.icon} badge={choice.color} /> {t('stream.connection')}
      </h2>
      <div
        role="radiogroup"
        aria-label={t('connections.app.title')}
        className="stream-apps row"
        onKeyDown={moveAmongRadios}
      >
        {StreamAppChoices.map((c) => (
          <Button
            key={c.id}
            size="sm"
            className={c.id === streamApp ? 'is-on' : undefined}
            role="radio"
            aria-checked={c.id === streamApp}
            {...appStop(c.id)}
            // The choices are the app words the settings take.
            onClick={() =>
              c.id !== streamApp && save({ streamApp: /** @type {import('../app/records.js').StreamApp} */ (c.id) })
            }
          >
            <Icon name={c.icon} badge={c.color} /> {t(c.key)}
          </Button>
        ))}
      </div>
      <ol className="conn-steps">
        <SetupStep n={1} title={t('connections.obs.step1')}>
          {status?.overlayUrl ? (
            <CopyField value={status.overlayUrl} label={t('connections.obs.overlayUrl')} />
          ) : (
            <span className="chip chip--bad">{t('connections.obs.noServer')}</span>
          )}
        </SetupStep>
        <SetupStep n={2} title={appSentence(t, 'connections.obs.step2', streamApp)}>
          {isObs ? (
            <>
              <CommitTextField
                label={t('connections.obs.wsUrl')}
                placeholder="ws://127.0.0.1:4455"
                value={settings.obs?.url ?? ''}
                onCommit={(v) => save({ obs: { url: v.trim() } })}
              />
              <CommitTextField
                secret
                label={t('connections.obs.wsPassword')}
                hint={t('connections.obs.wsHint')}
                value={settings.obs?.password ?? ''}
                onCommit={(v) => save({ obs: { password: v } })}
              />
              <div className="row">
                <Button variant="yellow" onClick={addOverlay}>
                  {t('connections.obs.add')}
                </Button>
                <Button variant="ghost" icon="search" disabled={checking.busy} onClick={runCheck}>
                  <BusyText
                    busy={checking.busy}
                    idle={t('connections.check.run')}
                    working={t('connections.check.running')}
                  />
                </Button>
              </div>
              <ConnectionStatus conn={status?.obs} />
            </>
          ) : (
            <ol className="conn-manual">
              <li>{t(`onb.${manualKey}.add`)}</li>
              <li>{t('connections.app.paste')}</li>
              <li>{t('onb.size')}</li>
              <li>{t(`onb.${manualKey}.audio`)}</li>
              <li>{t('onb.top')}</li>
            </ol>
          )}
        </SetupStep>
      </ol>
      {suspended && (
        <p className="alert-row" role="alert">
          <Icon name="warning" /> <strong>{obsSentence(t, 'connections.check.suspended', streamApp)}</strong>
        </p>
      )}
      {words.map((w) =>
        w === 'noBrowserSource' ? (
          <div key={w} className="alert-row check-problem">
            <Icon name="warning" />
            <div>
              <strong>{t('err.obsNoBrowserSource')}</strong>
            </div>
          </div>
        ) : (
          <div key={w} className="alert-row check-problem">
            <Icon name="warning" />
            <div>
              <strong>{t(`connections.check.${w}`)}</strong>
              <small className="muted">{t(`connections.check.${w}Fix`)}</small>
            </div>
          </div>
        ),
      )}
      {(check?.staleNames || []).map((s) => (
        <div key={`${s.itemId}:${s.kind}:${s.name}`} className="alert-row check-problem">
          <Icon name="warning" />
          <div>
            <strong>{t('connections.check.stale', { item: s.itemName, name: s.name })}</strong>
            <small className="muted">{t('connections.check.staleFix')}</small>
          </div>
        </div>
      ))}
      {check && words.length === 0 && !suspended && clients > 0 && (
        <p className="status-row" role="status">
          <Icon name="check" /> {t('connections.check.ok')}
        </p>
      )}
      {/* Adding the overlay cannot help an OBS without the Browser source. */}
      {isObs && (clients === 0 || words.length > 0 || suspended) && !words.includes('noBrowserSource') && (
        <Button
          variant="yellow"
          icon="sparkle"
          onClick={async () => {
            await addOverlay();
            await runCheck();
          }}
        >
          {t('connections.check.fix')}
        </Button>
      )}
    </section>
  );
}

// A zone keeps its old name when the new one is blank.
function OverlaySettings() {
  const StagePreview = usePart(Part.StagePreview);
  const t = useTranslate();
  // Drawn only once the settings have loaded (StreamView).
  const settings = /** @type {Settings} */ (useSettings());
  const { patchSettings } = useActions();
  const { signedIn } = useLive();
  const stage = settings.stage || {};
  const avoid = stage.avoid || [];
  const saveStage = (/** @type {Partial<StageSettings>} */ patch) => patchSettings({ stage: patch });
  return (
    <SettingSection
      id="set-stage"
      title={
        <>
          <Icon name="tv" badge="sky" /> {t('stage.title')}
        </>
      }
    >
      <SettingRow label={t('stage.preview')} hint={t('stage.hint')} stack>
        {/* eslint-disable-next-line react-hooks/static-components -- a part is registered once per window, so its component never changes */}
        <StagePreview stage={stage} onChange={(/** @type {StageSettings} */ next) => saveStage(next)} />
      </SettingRow>
      <SettingRow label={t('stage.avoid')} hint={t('stage.avoidHint')} stack>
        <div className="row stage-presets">
          {zonePresetsFor(stage.canvas).map((p) => (
            <Button
              key={p.key}
              size="sm"
              onClick={() => saveStage({ avoid: [...avoid, { x: p.x, y: p.y, w: p.w, h: p.h, label: t(p.key) }] })}
            >
              {`+ ${t(p.key)}`}
            </Button>
          ))}
        </div>
        {avoid.length === 0 && <p className="muted">{t('stage.noZones')}</p>}
        {avoid.map((z, i) => (
          <div key={i} className="row stage-zone">
            <CommitTextField
              required
              label={t('stage.zoneLabel')}
              value={z.label}
              onCommit={(v) => saveStage({ avoid: avoid.map((x, j) => (j === i ? { ...x, label: v } : x)) })}
            />
            <Button
              variant="ghost"
              size="sm"
              square
              icon="close"
              aria-label={t('stage.zoneDelete')}
              title={t('stage.zoneDelete')}
              onClick={() => saveStage({ avoid: avoid.filter((_, j) => j !== i) })}
            />
          </div>
        ))}
      </SettingRow>
      <SettingRow label={t('stage.safeMargin')} hint={t('stage.safeMarginHint')}>
        <Slider
          label={t('stage.safeMargin')}
          min={Ranges.StageSettings.safeMargin.min}
          max={Ranges.StageSettings.safeMargin.max}
          step={0.01}
          value={stage.safeMargin ?? 0}
          onChange={(v) => saveStage({ safeMargin: v })}
        />
      </SettingRow>
      <SettingRow label={t('overlay.combo')} hint={t('overlay.comboHint')}>
        <Toggle
          hideLabel
          checked={stage.comboEnabled !== false}
          label={t('overlay.combo')}
          onChange={(v) => saveStage({ comboEnabled: v })}
        />
      </SettingRow>
      <SettingRow label={t('overlay.credit')} hint={t('overlay.creditHint')}>
        <Toggle
          hideLabel
          checked={stage.credit === true}
          label={t('overlay.credit')}
          onChange={(v) => saveStage({ credit: v })}
        />
      </SettingRow>
      {/* Without the tip service on this computer there is no tip page to link to. */}
      {settings.tipsEnabled && signedIn && (
        <>
          <SettingRow label={t('overlay.tipLink')} hint={t('overlay.tipLinkHint')} stack>
            <SegmentedControl
              label={t('overlay.tipLink')}
              value={stage.tipLinkMode || 'afterAlerts'}
              onChange={(v) => saveStage({ tipLinkMode: v })}
              options={[
                { value: 'off', label: t('overlay.tipOff') },
                { value: 'afterAlerts', label: t('overlay.tipAfter') },
                { value: 'always', label: t('overlay.tipAlways') },
              ]}
            />
          </SettingRow>
          <SettingRow label={t('overlay.qr')}>
            <Toggle
              hideLabel
              checked={stage.tipLinkQr === true}
              label={t('overlay.qr')}
              onChange={(v) => saveStage({ tipLinkQr: v })}
            />
          </SettingRow>
        </>
      )}
    </SettingSection>
  );
}

export function StreamView() {
  const t = useTranslate();
  const settings = useSettings();
  const { setTipsViewOpen } = useActions();
  const tipsEnabled = Boolean(settings?.tipsEnabled);
  useEffect(() => {
    setTipsViewOpen?.(true);
    return () => setTipsViewOpen?.(false);
  }, [setTipsViewOpen]);
  if (!settings) return <p className="muted">{t('common.loading')}</p>;
  return (
    <div className="stream-view">
      <Toolbar />
      <div className="stream-cols">
        <ConnectionPanel />
        <OverlaySettings />
      </div>
      <StreamControl />
      {tipsEnabled && (
        <section aria-label={t('shell.tipsPill')}>
          <h2 className="section-title">
            <Icon name="gem" badge="violet" /> {t('shell.tipsPill')}{' '}
            <span className="chip chip--warn">{t('common.testMode')}</span>
          </h2>
          <LiveTipsPanel />
        </section>
      )}
      <section>
        <h2 className="section-title">
          <Icon name="activity" badge="pink" /> {t('stream.logTitle')}
        </h2>
        <ActivityLog />
      </section>
    </div>
  );
}
