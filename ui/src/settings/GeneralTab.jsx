// The General tab: language, launch at login, usage data and updates.
import { useState } from 'react';
import { api } from '../app/bridge.js';
import { useBusyAction } from '../app/busy.js';
import { useTranslate } from '../i18n/index.js';
import { Button } from '../design/Button.jsx';
import { Toggle } from '../design/FormControls.jsx';
import { BusyText } from '../design/KeptWords.jsx';
import { SettingRow, SettingSection, sectionTitle } from '../design/SettingFields.jsx';
import { LanguagePicker } from '../design/LanguagePicker.jsx';
import { srLabel } from './SettingsRows.jsx';
import { runUpdateCheck } from './settings-rules.js';

/** @typedef {import('./settings-rules.js').TabProps} TabProps */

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
            <BusyText
              busy={installing.busy}
              idle={t('settings.update.install')}
              working={t('settings.update.installing')}
            />
          </Button>
        </SettingRow>
      )}
    </>
  );
}

/** @param {TabProps} props */
export function GeneralTab({ settings, status, save }) {
  const t = useTranslate();
  return (
    <SettingSection id="set-general" title={sectionTitle('globe', 'sky', t('settings.general'))}>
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
