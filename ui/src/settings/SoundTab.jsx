// The Sound tab: master volume and the three audio routes (stream, monitor, voice chat).
import { useId, useState } from 'react';
import { useActions } from '../app/provider.jsx';
import { useBusyAction } from '../app/busy.js';
import { api, openExternal } from '../app/bridge.js';
import { isLinux, isWindows, useTranslate } from '../i18n/index.js';
import { Button } from '../design/Button.jsx';
import { Icon } from '../design/Icon.jsx';
import { RowHint, SegmentedControl, Slider, Toggle } from '../design/FormControls.jsx';
import { CopyField } from '../design/CopyField.jsx';
import { StatusDot } from '../design/StatusDot.jsx';
import { SettingRow, SettingSection, sectionTitle } from '../design/SettingFields.jsx';
import { NullSinkCommand, VirtualCablePages } from '../shared/links.js';
import { obsSentence } from '../shared/stream-apps.js';
import { streamDeviceChoices, testFailureText, voiceDeviceChoices } from './settings-rules.js';
import { Ranges } from '../app/records.js';

/** @typedef {import('react').ReactNode} ReactNode */
/** @typedef {import('../app/records.js').AudioDevice} AudioDevice */
/** @typedef {'stream' | 'monitor' | 'voice'} AudioRoute */

/**
 * @param {{ id: string, icon: string, badge: string, title: ReactNode, subtitle: ReactNode, controls: ReactNode, result?: ReactNode, children?: ReactNode }} props
 * `result`: the route test's outcome, on a line of its own below the header that is kept while
 * empty, so that a chip appearing moves neither the Test button nor the rows.
 */
export function AudioRouteCard({ id, icon, badge, title, subtitle, controls, result, children }) {
  return (
    <section className="panel set-panel set-route" aria-labelledby={id}>
      <header className="set-route-head">
        <Icon name={icon} badge={badge} size="2rem" />
        <div className="grow">
          <h3 className="set-route-title" id={id}>
            {title}
          </h3>
          <p className="set-hint" id={`${id}-sub`}>
            {subtitle}
          </p>
        </div>
        <div className="set-route-ctl">
          <RowHint.Provider value={`${id}-sub`}>{controls}</RowHint.Provider>
        </div>
      </header>
      <div className="route-test">{result}</div>
      {children}
    </section>
  );
}

// A select of devices whose empty choice is null; a configured device that is absent stays
// selected (listed once, by name) and is marked when the back end reports it missing.
/**
 * @param {{ id: string, value: string | null, devices: AudioDevice[], missing?: string[] | null, emptyLabel: string, onChange: (name: string | null) => void }} props
 */
export function DevicePicker({ id, value, devices, missing, emptyLabel, onChange }) {
  const t = useTranslate();
  const listed = devices.some((d) => d.name === value);
  const goneId = useId();
  const gone = value != null && value !== '' && (missing || []).includes(value);
  return (
    <div className="device-picker">
      {/* The select is read with its device's absence: the alert is heard only once, as it comes. */}
      <select
        id={id}
        className="select set-wide"
        aria-describedby={gone ? goneId : undefined}
        value={value ?? ''}
        onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
      >
        <option value="">{emptyLabel}</option>
        {value != null && value !== '' && !listed && <option value={value}>{value}</option>}
        {devices.map((d) => (
          <option key={d.name} value={d.name}>
            {d.isVirtual ? `${d.name} · ${t('settings.audio.virtual')}` : d.name}
          </option>
        ))}
      </select>
      {gone && (
        <span className="chip chip--bad" role="alert" id={goneId}>
          <Icon name="warning" />
          {t('settings.audio.notConnected')}
        </span>
      )}
    </div>
  );
}

// A route's Test button and its outcome, shown apart: the button among the header's controls, the
// outcome on the card's result line.
// The button is read with the route's name ("Test Monitor"): the tab holds one per route.
/** @param {AudioRoute} route @param {string} name @returns {{ button: ReactNode, result: ReactNode }} */
export function useRouteTest(route, name) {
  const t = useTranslate();
  const ids = useId();
  const [result, setResult] = useState(/** @type {{ ok: true } | { ok: false, text: string } | null} */ (null));
  const { busy: testing, run } = useBusyAction({
    onError: (failure) => setResult({ ok: false, text: testFailureText(failure, t) }),
  });
  const press = () =>
    run(async () => {
      setResult(null);
      await api.testAudio(route);
      setResult({ ok: true });
    });
  return {
    button: (
      <>
        <span id={`${ids}name`} hidden>
          {name}
        </span>
        <Button
          id={`${ids}test`}
          size="sm"
          icon="play"
          disabled={testing}
          onClick={press}
          data-route={route}
          aria-labelledby={`${ids}test ${ids}name`}
        >
          {t('settings.audio.test')}
        </Button>
      </>
    ),
    result: (
      <>
        {testing && <span className="chip">{t('settings.audio.sent')}</span>}
        {result?.ok && (
          <span className="chip chip--ok">
            <Icon name="check" />
            {t('settings.audio.testOk')}
          </span>
        )}
        {result && !result.ok && (
          <span className="chip chip--bad" role="alert">
            <Icon name="warning" />
            {result.text}
          </span>
        )}
      </>
    ),
  };
}

/** @type {Record<string, string>} */
const STATE_CHIP = { connected: 'chip--ok', error: 'chip--bad', connecting: 'chip--warn' };

/** @param {import('./settings-rules.js').TabProps & { linux?: boolean }} props */
export function SoundTab({ settings, status, save, linux = isLinux }) {
  const t = useTranslate();
  const { guard } = useActions();
  const streamTest = useRouteTest('stream', t('settings.audio.stream'));
  const monitorTest = useRouteTest('monitor', t('settings.audio.monitor'));
  const voiceTest = useRouteTest('voice', t('settings.audio.voice'));
  const audio = settings.audio || {};
  const voice = settings.voiceChat || {};
  const list = status?.audio || { outputs: [], inputs: [], missing: [] };
  const outputs = list.outputs || [];
  const missing = list.missing || [];
  const setAudio = (/** @type {Partial<import('../app/records.js').AudioSettings>} */ part) => save({ audio: part });
  const setVoice = (/** @type {Partial<import('../app/records.js').VoiceChatSettings>} */ part) =>
    save({ voiceChat: part });
  const viaDevice = audio.stream === 'device';
  const virtual = voiceDeviceChoices(outputs);
  const voiceState = status?.voiceChat;
  const voiceOn = Boolean(voice.enabled);
  const app = settings.streamApp;
  const stateChip = (voiceState && STATE_CHIP[voiceState.state]) || '';

  return (
    <>
      <SettingSection id="set-sound" title={sectionTitle('speaker', 'yellow', t('settings.sound'))}>
        <SettingRow label={t('settings.masterVolume')} hint={obsSentence(t, 'settings.masterVolumeHint', app)}>
          <Slider
            label={<span className="sr-only">{t('settings.masterVolume')}</span>}
            name={t('settings.masterVolume')}
            {...Ranges.Settings.masterVolume}
            value={settings.masterVolume ?? 1}
            onChange={(v) => save({ masterVolume: v })}
          />
        </SettingRow>
      </SettingSection>

      <AudioRouteCard
        id="set-route-stream"
        icon="tv"
        badge="pink"
        title={t('settings.audio.stream')}
        subtitle={t('settings.audio.streamSub')}
        controls={streamTest.button}
        result={streamTest.result}
      >
        <SettingRow
          label={t('settings.audio.streamVia')}
          hint={obsSentence(t, viaDevice ? 'settings.audio.viaDeviceHint' : 'settings.audio.viaOverlayHint', app)}
          extra={
            !viaDevice && (
              <>
                {status?.overlayAudio != null && status.overlayAudio !== 'running' && (
                  <span className="chip chip--warn" role="alert">
                    <Icon name="warning" />
                    {obsSentence(t, 'settings.audio.overlaySuspended', app)}
                  </span>
                )}
                {status?.overlayClients === 0 && <span className="chip">{t('settings.audio.overlayOffline')}</span>}
              </>
            )
          }
          stack
        >
          <SegmentedControl
            label={t('settings.audio.streamVia')}
            value={viaDevice ? 'device' : 'overlay'}
            options={[
              { value: 'overlay', label: obsSentence(t, 'settings.audio.viaOverlay', app) },
              { value: 'device', label: t('settings.audio.viaDevice') },
            ]}
            onChange={(stream) => stream !== audio.stream && setAudio({ stream })}
          />
        </SettingRow>
        {viaDevice && (
          <SettingRow
            label={t('settings.audio.streamDevice')}
            hint={t('settings.audio.streamDeviceHint')}
            htmlFor="set-stream-device"
          >
            <DevicePicker
              id="set-stream-device"
              value={audio.streamDevice ?? null}
              devices={streamDeviceChoices(outputs)}
              missing={missing}
              emptyLabel={t('settings.audio.chooseDevice')}
              onChange={(streamDevice) => setAudio({ streamDevice })}
            />
          </SettingRow>
        )}
      </AudioRouteCard>

      <AudioRouteCard
        id="set-route-monitor"
        result={monitorTest.result}
        icon="headphones"
        badge="sky"
        title={t('settings.audio.monitor')}
        subtitle={t('settings.audio.monitorSub')}
        controls={
          <>
            {monitorTest.button}
            <Toggle
              label={<span className="sr-only">{t('settings.audio.monitor')}</span>}
              checked={audio.monitor}
              onChange={(monitor) => setAudio({ monitor })}
            />
          </>
        }
      >
        <SettingRow
          label={t('settings.audio.device')}
          hint={t('settings.audio.monitorDeviceHint')}
          htmlFor="set-monitor-device"
        >
          <DevicePicker
            id="set-monitor-device"
            value={audio.monitorDevice ?? null}
            devices={outputs}
            missing={missing}
            emptyLabel={t('settings.audio.systemDefault')}
            onChange={(monitorDevice) => setAudio({ monitorDevice })}
          />
        </SettingRow>
        <SettingRow label={t('settings.audio.volume')} hint={t('settings.audio.monitorVolumeHint')}>
          <Slider
            label={<span className="sr-only">{t('settings.audio.volume')}</span>}
            name={t('settings.audio.volume')}
            {...Ranges.AudioSettings.monitorVolume}
            value={audio.monitorVolume ?? 1}
            onChange={(monitorVolume) => setAudio({ monitorVolume })}
          />
        </SettingRow>
      </AudioRouteCard>

      <AudioRouteCard
        id="set-route-voice"
        result={voiceTest.result}
        icon="chat"
        badge="violet"
        title={t('settings.audio.voice')}
        subtitle={voiceOn && voiceState?.detail ? voiceState.detail : t('settings.audio.voiceSub')}
        controls={
          <>
            {voiceOn && voiceState && (
              <span className={`chip ${stateChip}`} title={voiceState.detail || undefined}>
                <StatusDot state={voiceState.state} />
                {t(`conn.${voiceState.state || 'off'}`)}
              </span>
            )}
            {voiceTest.button}
            <Toggle
              label={<span className="sr-only">{t('settings.audio.voice')}</span>}
              checked={voiceOn}
              onChange={(enabled) => setVoice({ enabled })}
            />
          </>
        }
      >
        {voiceOn && (
          <>
            <SettingRow
              label={t('settings.audio.voiceOut')}
              hint={t(linux ? 'settings.audio.linuxVoiceHint' : 'settings.audio.voiceOutHint')}
              htmlFor="set-voice-device"
              extra={
                linux ? (
                  <details className="set-nullsink">
                    <summary>{t('settings.audio.linuxVoiceHow')}</summary>
                    <p className="set-hint">{t('settings.audio.linuxVoiceSteps')}</p>
                    <CopyField wrap value={NullSinkCommand} label={t('settings.audio.linuxVoiceHow')} />
                  </details>
                ) : (
                  <Button
                    size="sm"
                    icon="external"
                    onClick={() =>
                      guard(() => openExternal(isWindows ? VirtualCablePages.win : VirtualCablePages.other))
                    }
                  >
                    {t('settings.audio.getBlackhole')}
                  </Button>
                )
              }
            >
              <DevicePicker
                id="set-voice-device"
                value={voice.outputDevice ?? null}
                devices={virtual}
                missing={missing}
                emptyLabel={t(virtual.length ? 'settings.audio.chooseDevice' : 'settings.audio.noVirtual')}
                onChange={(outputDevice) => setVoice({ outputDevice })}
              />
            </SettingRow>
            <SettingRow label={t('settings.audio.mic')} hint={t('settings.audio.micHint')} htmlFor="set-mic-device">
              <DevicePicker
                id="set-mic-device"
                value={voice.micDevice ?? null}
                devices={list.inputs || []}
                missing={missing}
                emptyLabel={t('settings.audio.systemDefault')}
                onChange={(micDevice) => setVoice({ micDevice })}
              />
            </SettingRow>
            <SettingRow label={t('settings.audio.micVolume')} hint={t('settings.audio.micVolumeHint')}>
              <Slider
                label={<span className="sr-only">{t('settings.audio.micVolume')}</span>}
                name={t('settings.audio.micVolume')}
                {...Ranges.VoiceChatSettings.micVolume}
                value={voice.micVolume ?? 1}
                onChange={(micVolume) => setVoice({ micVolume })}
              />
            </SettingRow>
            <SettingRow label={t('settings.audio.memeVolume')} hint={t('settings.audio.memeVolumeHint')}>
              <Slider
                label={<span className="sr-only">{t('settings.audio.memeVolume')}</span>}
                name={t('settings.audio.memeVolume')}
                {...Ranges.VoiceChatSettings.memeVolume}
                value={voice.memeVolume ?? 1}
                onChange={(memeVolume) => setVoice({ memeVolume })}
              />
            </SettingRow>
          </>
        )}
      </AudioRouteCard>
    </>
  );
}
