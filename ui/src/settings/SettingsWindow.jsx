// The second window: the Settings record in five tabs. Every control saves the whole record
// through the provider as soon as it commits.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useActions, useLive, useSettings, useStatusOf } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { api, onSettingsTab, track, unlistenLater } from '../app/bridge.js';
import { useCommand } from '../app/commands.js';
import { reads } from '../app/reads.js';
import { useBusyAction } from '../app/busy.js';
import { Button } from '../design/Button.jsx';
import { Icon } from '../design/Icon.jsx';
import { SegmentedControl, Toggle } from '../design/FormControls.jsx';
import { CommitTextField, IntegerField, SettingRow, SettingSection, sectionTitle } from '../design/SettingFields.jsx';
import { LanguagePicker } from '../design/LanguagePicker.jsx';
import { ApiKeyRow, CopyRow, HotkeyError, RandomHotkeyList, RemoteQr } from './SettingsRows.jsx';
import { obsSentence } from '../shared/stream-apps.js';
import { HotkeyInput } from '../design/HotkeyInput.jsx';
import { VoicePicker } from '../app/VoicePicker.jsx';
import {
  isSettingsTab,
  parseBlockedWords,
  runUpdateCheck,
  SettingsTabs,
  tabAfterKey,
  tabFromQuery,
} from './settings-rules.js';
import { SoundTab } from './SoundTab.jsx';

/** @typedef {import('./settings-rules.js').TabProps} TabProps */
/** @typedef {import('./settings-rules.js').SettingsStatus} SettingsStatus */
/** @typedef {import('../i18n/translate.js').Translator} Translator */

const title = sectionTitle;

/** @type {readonly import('../app/records.js').PlayMode[]} */
const PLAY_MODES = ['overlap', 'queue', 'interrupt'];

const srLabel = (/** @type {string} */ text) => <span className="sr-only">{text}</span>;

/** @param {TabProps} props */
function UpdateRows({ settings, status, save }) {
  const t = useTranslate();
  const [result, setResult] = useState(/** @type {import('./settings-rules.js').UpdateCheckResult | null} */ (null));
  const checking = useBusyAction();
  const installing = useBusyAction();
  const update = status?.update;
  const checkNow = () => checking.run(async () => setResult(await runUpdateCheck(() => api.checkUpdate(), t)));
  const install = () => installing.run(() => api.installUpdate());
  const chip = !result ? null : 'latest' in result ? (
    <span className="chip chip--ok">{t('settings.update.latest')}</span>
  ) : 'available' in result && !update ? (
    <span className="chip chip--warn">{t('settings.update.available', { version: result.version })}</span>
  ) : 'error' in result ? (
    <span className="chip chip--bad">{result.text}</span>
  ) : null;
  return (
    <>
      <SettingRow
        label={t('settings.update.check')}
        hint={t('settings.update.checkHint')}
        extra={
          <div className="row">
            <Button size="sm" icon="replay" disabled={checking.busy} onClick={checkNow}>
              {t('settings.update.checkNow')}
            </Button>
            {chip}
          </div>
        }
      >
        <Toggle
          label={srLabel(t('settings.update.check'))}
          checked={settings.checkUpdates}
          onChange={(checkUpdates) => save({ checkUpdates })}
        />
      </SettingRow>
      {update && (
        <SettingRow label={t('settings.update.available', { version: update.version })} hint={update.notes || null}>
          <Button variant="mint" icon="rocket" disabled={installing.busy} onClick={install}>
            {installing.busy ? t('settings.update.installing') : t('settings.update.install')}
          </Button>
        </SettingRow>
      )}
    </>
  );
}

/** @param {TabProps} props */
function GeneralTab({ settings, status, save }) {
  const t = useTranslate();
  return (
    <SettingSection id="set-general" title={title('globe', 'sky', t('settings.general'))}>
      <SettingRow label={t('settings.language')} hint={t('settings.languageHint')} labelId="set-language-label">
        <LanguagePicker
          value={settings.language}
          labelledBy="set-language-label"
          onChange={(language) => save({ language })}
        />
      </SettingRow>
      <SettingRow
        label={t('settings.launchAtLogin')}
        hint={
          status?.launchAtLoginError ? (
            <span className="form-error" role="alert">
              {t('settings.launchAtLoginFailed')}
            </span>
          ) : (
            t('settings.launchAtLoginHint')
          )
        }
      >
        <Toggle
          label={srLabel(t('settings.launchAtLogin'))}
          checked={settings.launchAtLogin}
          onChange={(launchAtLogin) => save({ launchAtLogin })}
        />
      </SettingRow>
      <SettingRow label={t('settings.shareUsageData')}>
        <Toggle
          label={srLabel(t('settings.shareUsageData'))}
          checked={settings.shareUsageData}
          onChange={(shareUsageData) => save({ shareUsageData })}
        />
      </SettingRow>
      <UpdateRows settings={settings} status={status} save={save} />
    </SettingSection>
  );
}

/** @param {TabProps} props */
function PlaybackTab({ settings, status, save }) {
  const t = useTranslate();
  const { signedIn } = useLive();
  const errors = status?.hotkeyErrors || {};
  const mode = settings.playMode || 'overlap';
  const range = (/** @type {number} */ min, /** @type {number} */ max) => t('settings.rangeInvalid', { min, max });
  return (
    <>
      <SettingSection id="set-playback" title={title('sliders', 'orange', t('settings.playback'))}>
        {/* under its label, where the whole row's width lets the three choices sit side by side */}
        <SettingRow label={t('settings.playMode')} hint={t(`settings.mode.${mode}Hint`)} stack>
          <SegmentedControl
            label={t('settings.playMode')}
            value={mode}
            options={PLAY_MODES.map((m) => ({ value: m, label: t(`settings.mode.${m}`) }))}
            onChange={(playMode) => playMode !== mode && save({ playMode })}
          />
        </SettingRow>
        <IntegerField
          label={t('settings.maxQueue')}
          hint={t('settings.maxQueueHint')}
          value={settings.maxQueue}
          min={1}
          max={100}
          invalid={range(1, 100)}
          onCommit={(maxQueue) => save({ maxQueue })}
        />
        <IntegerField
          label={t('settings.maxClip')}
          hint={t('settings.maxClipHint')}
          value={settings.maxClipSecs}
          min={1}
          max={120}
          invalid={range(1, 120)}
          onCommit={(maxClipSecs) => save({ maxClipSecs })}
        />
      </SettingSection>
      <SettingSection id="set-safety" title={title('shield', 'mint', t('settings.safety'))}>
        <SettingRow
          label={t('settings.panic')}
          hint={errors.__panic ? <HotkeyError error={errors.__panic} /> : t('hotkey.hint')}
        >
          <HotkeyInput
            label={t('settings.panic')}
            hideLabel
            hint={null}
            value={settings.panicHotkey}
            onChange={(panicHotkey) => save({ panicHotkey })}
          />
        </SettingRow>
        <SettingRow
          label={t('settings.pauseHotkey')}
          hint={
            errors.__pause ? (
              <HotkeyError error={errors.__pause} />
            ) : (
              t(signedIn ? 'settings.pauseHotkeyHint' : 'settings.pauseHotkeyHintNoTips')
            )
          }
        >
          <HotkeyInput
            label={t('settings.pauseHotkey')}
            hideLabel
            hint={null}
            value={settings.pauseHotkey}
            onChange={(pauseHotkey) => save({ pauseHotkey })}
          />
        </SettingRow>
        <SettingRow label={t('settings.safeMode')} hint={t('settings.safeModeHint')}>
          <Toggle
            label={srLabel(t('settings.safeMode'))}
            checked={settings.safeMode}
            onChange={(safeMode) => save({ safeMode })}
          />
        </SettingRow>
      </SettingSection>
      <SettingSection id="set-random" title={title('sparkle', 'sky', t('settings.randomHotkeys'))}>
        <RandomHotkeyList settings={settings} status={status} save={save} />
      </SettingSection>
    </>
  );
}

/** @param {TabProps} props */
function VoiceTab({ settings, save }) {
  const t = useTranslate();
  const { guard } = useActions();
  const tts = settings.tts || {};
  const setTts = (/** @type {Partial<import('../app/records.js').TtsSettings>} */ part) => save({ tts: part });
  return (
    <SettingSection id="set-tts" title={title('chat', 'sky', t('settings.tts'))}>
      <SettingRow label={t('editor.tts.voice')}>
        <div className="row">
          <VoicePicker
            value={tts.voice || ''}
            emptyLabel={t('editor.tts.systemVoice')}
            onChange={(voice) => setTts({ voice })}
          />
          <Button
            variant="sky"
            size="sm"
            icon="speaker"
            onClick={() => guard(() => api.previewTts('{message}', t('editor.tts.sampleMessage'), tts.voice || ''))}
          >
            {t('editor.tts.preview')}
          </Button>
        </div>
      </SettingRow>
      <IntegerField
        label={t('settings.tts.maxChars')}
        hint={t('settings.tts.maxCharsHint')}
        value={tts.maxChars}
        min={10}
        max={500}
        invalid={t('settings.rangeInvalid', { min: 10, max: 500 })}
        onCommit={(maxChars) => setTts({ maxChars })}
      />
      <SettingRow label={t('settings.tts.blockedWords')} hint={t('settings.tts.blockedWordsHint')} stack>
        <CommitTextField
          label={srLabel(t('settings.tts.blockedWords'))}
          multiline
          value={(tts.blockedWords || []).join('\n')}
          onCommit={(text) => setTts({ blockedWords: parseBlockedWords(text) })}
        />
      </SettingRow>
    </SettingSection>
  );
}

// Label key, the path after the server's address, and the hint key when there is one.
/** @type {[label: string, path: (t: Translator) => string, hint?: string][]} */
const API_ROWS = [
  ['connections.api.play', (t) => `/api/play/${t('connections.api.namePh')}`, 'connections.api.hint'],
  ['connections.api.random', (t) => `/api/random?tag=${t('connections.api.tagPh')}`],
  ['connections.api.stop', () => '/api/stop'],
  ['connections.api.items', () => '/api/items'],
  ['connections.api.pause', () => '/api/pause'],
  ['connections.api.resume', () => '/api/resume'],
];

// The remote is on but cannot start: why, and a look for the network again. The answer comes
// back as the status (a link, or the same problem).
/** @param {{ problem: string }} props */
function RemoteProblem({ problem }) {
  const t = useTranslate();
  const { isBusy, run } = useBusyAction();
  const text = problem === 'err.remote.noNetwork' ? t('connections.remote.noNetwork') : problem;
  return (
    <SettingRow
      label={t('connections.remote.url')}
      extra={
        <p className="set-note small" role="alert">
          <Icon name="warning" /> {text}
        </p>
      }
    >
      <Button size="sm" disabled={isBusy()} onClick={() => run(() => api.remoteQr())}>
        <Icon name="replay" /> {t('stream.retry')}
      </Button>
    </SettingRow>
  );
}

/** @param {TabProps & { builtin: { freesound: boolean, giphy: boolean } }} props */
function AdvancedTab({ settings, status, save, builtin }) {
  const t = useTranslate();
  const { guard, acceptSettings } = useActions();
  const { signedIn } = useLive();
  const remote = settings.remote || {};
  const reset = async () => {
    const next = await guard(() => api.resetRemoteToken());
    if (next) acceptSettings(next);
  };
  return (
    <>
      <SettingSection id="set-online" title={title('search', 'pink', t('settings.online'))}>
        <ApiKeyRow provider="freesound" settings={settings} builtin={builtin.freesound} save={save} />
        <ApiKeyRow provider="giphy" settings={settings} builtin={builtin.giphy} save={save} />
      </SettingSection>
      <SettingSection id="set-remote" title={title('phone', 'sky', t('connections.remote.title'))}>
        <SettingRow label={t('connections.remote.enable')} hint={t('connections.remote.hint')}>
          <Toggle
            label={srLabel(t('connections.remote.enable'))}
            checked={remote.enabled}
            onChange={(enabled) => save({ remote: { enabled } })}
          />
        </SettingRow>
        {remote.enabled && status?.remoteUrl && (
          <>
            <CopyRow
              label={t('connections.remote.url')}
              hint={t('connections.remote.scan')}
              value={status.remoteUrl}
              aside={<RemoteQr url={status.remoteUrl} />}
            />
            <p className="set-note small">{t('connections.remote.lanWarning')}</p>
            <SettingRow label={t('connections.remote.reset')} hint={t('connections.remote.resetHint')}>
              <Button variant="danger" size="sm" onClick={reset}>
                {t('connections.remote.reset')}
              </Button>
            </SettingRow>
          </>
        )}
        {remote.enabled && !status?.remoteUrl && !status?.remoteError && (
          <SettingRow label={t('connections.remote.url')}>
            <span className="chip">{t('connections.remote.starting')}</span>
          </SettingRow>
        )}
        {remote.enabled && !status?.remoteUrl && status?.remoteError && <RemoteProblem problem={status.remoteError} />}
      </SettingSection>
      <SettingSection id="set-api" title={title('sliders', 'orange', t('connections.api.title'))}>
        {status?.serverBase ? (
          API_ROWS.map(([label, path, hint]) => (
            <CopyRow key={label} label={t(label)} hint={hint ? t(hint) : null} value={status.serverBase + path(t)} />
          ))
        ) : (
          <SettingRow label={t('connections.api.title')}>
            <span className="chip chip--bad">{t('connections.api.noServer')}</span>
          </SettingRow>
        )}
      </SettingSection>
      <SettingSection id="set-advanced" title={title('gear', 'tan', t('settings.advanced'))}>
        <IntegerField
          label={t('settings.port')}
          hint={obsSentence(t, 'settings.portHint', settings.streamApp)}
          value={settings.overlayPort}
          min={1024}
          max={65535}
          invalid={t('settings.rangeInvalid', { min: 1024, max: 65535 })}
          onCommit={(overlayPort) => save({ overlayPort })}
        />
        {/* Without the tip service there is nothing to preview; a preview already on can still be
            turned off. */}
        {(signedIn || settings.tipsEnabled) && (
          <SettingRow label={t('settings.tipsPreview')} hint={t('settings.tipsPreviewHint')}>
            <Toggle
              label={srLabel(t('settings.tipsPreview'))}
              checked={settings.tipsEnabled}
              onChange={(tipsEnabled) => save({ tipsEnabled })}
            />
          </SettingRow>
        )}
      </SettingSection>
    </>
  );
}

// What the tabs show of the status: the update, the refused hotkeys, the addresses, the sound and a
// refused launch at login.
/** @type {(s: import('../app/records.js').Status | null) => SettingsStatus | null} */
const settingsShown = (s) =>
  s && {
    update: s.update,
    hotkeyErrors: s.hotkeyErrors,
    remoteUrl: s.remoteUrl,
    remoteError: s.remoteError,
    serverBase: s.serverBase,
    audio: s.audio,
    voiceChat: s.voiceChat,
    overlayAudio: s.overlayAudio,
    overlayClients: s.overlayClients,
    launchAtLoginError: s.launchAtLoginError,
  };

export function SettingsWindow() {
  const t = useTranslate();
  const settings = useSettings();
  const status = useStatusOf(settingsShown);
  const { patchSettings } = useActions();
  const [tab, setTab] = useState(() => tabFromQuery(window.location.search));
  const keys = useCommand(reads.builtinKeys).data;
  const builtin = { freesound: Boolean(keys?.freesound), giphy: Boolean(keys?.giphy) };

  useEffect(() => {
    const sub = onSettingsTab((next) => isSettingsTab(next) && setTab(next));
    return () => unlistenLater(sub);
  }, []);

  useEffect(() => track('view.opened', { view: `settings.${tab}` }), [tab]);

  // Each tab opens at its top, not at the scroll position of the tab before it.
  const body = useRef(/** @type {HTMLDivElement | null} */ (null));
  useLayoutEffect(() => {
    if (body.current) body.current.scrollTop = 0;
  }, [tab]);

  // Should a font run wider than the strip, the shown tab is scrolled into sight.
  const strip = useRef(/** @type {HTMLDivElement | null} */ (null));
  useLayoutEffect(() => {
    strip.current?.querySelector('.is-on')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [tab, settings?.language]);
  /** @param {import('react').KeyboardEvent<HTMLElement>} e */
  const moveByKey = (e) => {
    const next = tabAfterKey(tab, e.key);
    if (!next) return;
    e.preventDefault();
    setTab(next);
    /** @type {HTMLElement | null | undefined} */ (strip.current?.querySelector(`#setwin-tab-${next}`))?.focus();
  };

  useEffect(() => {
    document.title = t('settings.title');
  }, [t]);

  if (!settings) return <main className="setwin">{t('common.loading')}</main>;

  // Only the keys given are saved, merged into the newest record; the provider shows a failure.
  const props = { settings, status, save: patchSettings };

  return (
    <main className="setwin">
      <div className="setwin-tabs" role="tablist" aria-label={t('settings.title')} ref={strip} onKeyDown={moveByKey}>
        {SettingsTabs.map((id) => (
          <button
            key={id}
            id={`setwin-tab-${id}`}
            type="button"
            role="tab"
            className={`setwin-tab${id === tab ? ' is-on' : ''}`}
            aria-selected={id === tab}
            aria-controls="setwin-panel"
            tabIndex={id === tab ? 0 : -1}
            onClick={() => setTab(id)}
          >
            {t(`settings.tab.${id}`)}
          </button>
        ))}
      </div>
      <div
        ref={body}
        id="setwin-panel"
        className="setwin-body"
        role="tabpanel"
        aria-labelledby={`setwin-tab-${tab}`}
        data-tab={tab}
      >
        {tab === 'general' && <GeneralTab {...props} />}
        {tab === 'sound' && <SoundTab {...props} />}
        {tab === 'playback' && <PlaybackTab {...props} />}
        {tab === 'voice' && <VoiceTab {...props} />}
        {tab === 'advanced' && <AdvancedTab {...props} builtin={builtin} />}
      </div>
    </main>
  );
}
