// The second window: the Settings record in five tabs. Every control saves the whole record
// through the provider as soon as it commits.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useActions, useSettings, useStatusOf } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { onSettingsTab, track, unlistenLater } from '../app/bridge.js';
import { useCommand } from '../app/commands.js';
import { reads } from '../app/reads.js';
import { isSettingsTab, SettingsTabs, tabAfterKey, tabFromQuery } from './settings-rules.js';
import { AdvancedTab } from './AdvancedTab.jsx';
import { GeneralTab } from './GeneralTab.jsx';
import { PlaybackTab } from './PlaybackTab.jsx';
import { SoundTab } from './SoundTab.jsx';
import { VoiceTab } from './VoiceTab.jsx';
import { useCloseKeys } from './close-keys.js';

/** @typedef {import('./settings-rules.js').SettingsStatus} SettingsStatus */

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

  useCloseKeys();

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
      {/* The window's title says Settings; its heading says where in them the streamer is. */}
      <h1 className="sr-only">{t(`settings.tab.${tab}`)}</h1>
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
