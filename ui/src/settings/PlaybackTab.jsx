// The Playback tab: how plays share the stream, the safety hotkeys and the random hotkeys.
import { useLive } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { SegmentedControl, Toggle } from '../design/FormControls.jsx';
import { IntegerField, SettingRow, SettingSection, sectionTitle } from '../design/SettingFields.jsx';
import { HotkeyInput } from '../design/HotkeyInput.jsx';
import { HotkeyError, RandomHotkeyList, srLabel } from './SettingsRows.jsx';
import { PlayModes, Ranges } from '../app/records.js';

/** @typedef {import('./settings-rules.js').TabProps} TabProps */

/** @param {TabProps} props */
export function PlaybackTab({ settings, status, save }) {
  const t = useTranslate();
  const { signedIn } = useLive();
  const errors = status?.hotkeyErrors || {};
  const mode = settings.playMode || 'overlap';
  // The store's bounds, and the sentence naming them.
  const bounds = (/** @type {{ min: number, max: number }} */ { min, max }) => ({
    min,
    max,
    invalid: t('settings.rangeInvalid', { min, max }),
  });
  return (
    <>
      <SettingSection id="set-playback" title={sectionTitle('sliders', 'orange', t('settings.playback'))}>
        {/* under its label, where the whole row's width lets the three choices sit side by side */}
        <SettingRow label={t('settings.playMode')} hint={t(`settings.mode.${mode}Hint`)} stack>
          <SegmentedControl
            label={t('settings.playMode')}
            value={mode}
            options={PlayModes.map((m) => ({ value: m, label: t(`settings.mode.${m}`) }))}
            onChange={(playMode) => playMode !== mode && save({ playMode })}
          />
        </SettingRow>
        <IntegerField
          label={t('settings.maxQueue')}
          hint={t('settings.maxQueueHint')}
          value={settings.maxQueue}
          {...bounds(Ranges.Settings.maxQueue)}
          onCommit={(maxQueue) => save({ maxQueue })}
        />
        <IntegerField
          label={t('settings.maxClip')}
          hint={t('settings.maxClipHint')}
          value={settings.maxClipSecs}
          {...bounds(Ranges.Settings.maxClipSecs)}
          onCommit={(maxClipSecs) => save({ maxClipSecs })}
        />
      </SettingSection>
      <SettingSection id="set-safety" title={sectionTitle('shield', 'mint', t('settings.safety'))}>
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
      <SettingSection id="set-random" title={sectionTitle('sparkle', 'sky', t('settings.randomHotkeys'))}>
        <RandomHotkeyList settings={settings} status={status} save={save} />
      </SettingSection>
    </>
  );
}
