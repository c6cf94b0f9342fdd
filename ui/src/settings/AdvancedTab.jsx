// The Advanced tab: the online keys, the phone remote, the local API's addresses, the overlay
// port and the tips preview.
import { useState } from 'react';
import { DeclineKept } from '../app/DeclineKept.jsx';
import { useActions, useLive } from '../app/provider.jsx';
import { api } from '../app/bridge.js';
import { useBusyAction } from '../app/busy.js';
import { useKeptCards, useKeptLibrary } from '../app/kept-cards.js';
import { Confirms } from '../i18n/confirms.js';
import { useTranslate } from '../i18n/index.js';
import { Button } from '../design/Button.jsx';
import { QuestionDialog } from '../design/QuestionDialog.jsx';
import { Icon } from '../design/Icon.jsx';
import { Toggle } from '../design/FormControls.jsx';
import { IntegerField, SettingRow, SettingSection, sectionTitle } from '../design/SettingFields.jsx';
import { obsSentence } from '../shared/stream-apps.js';
import { ApiKeyRow, CopyRow, RemoteQr, srLabel } from './SettingsRows.jsx';
import { Ranges } from '../app/records.js';

/** @typedef {import('./settings-rules.js').TabProps} TabProps */
/** @typedef {import('../i18n/translate.js').Translator} Translator */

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

// The cards of a damaged library a start kept aside, offered here too until the streamer decides.
function KeptCardsRow() {
  const t = useTranslate();
  const kept = useKeptLibrary();
  const keptCards = useKeptCards(kept);
  const { offered, decided, broughtBack, busy, bringBack } = keptCards;
  if (!kept || (!offered && decided !== 'broughtBack')) return null;
  const hint = offered
    ? [
        t('shell.movedAside.cards', { n: kept.cards }),
        kept.beside > 0 ? t('shell.movedAside.beside', { n: kept.beside }) : '',
        kept.unreadable > 0 ? t('shell.movedAside.unreadable', { n: kept.unreadable }) : '',
      ]
        .filter(Boolean)
        .join(' ')
    : t('shell.movedAside.broughtBack', { n: broughtBack });
  return (
    <SettingRow label={t('settings.bringBackCards')} hint={hint}>
      {offered ? (
        <span className="row">
          <Button size="sm" variant="yellow" busy={busy} onClick={bringBack}>
            {t('shell.movedAside.bringBack')}
          </Button>
          <DeclineKept {...keptCards} />
        </span>
      ) : null}
    </SettingRow>
  );
}

/** @param {TabProps & { builtin: { freesound: boolean, giphy: boolean } }} props */
export function AdvancedTab({ settings, status, save, builtin }) {
  const t = useTranslate();
  const { guard, acceptSettings } = useActions();
  const { signedIn } = useLive();
  const remote = settings.remote || {};
  // Every paired phone loses the remote: asked first.
  const [askingReset, setAskingReset] = useState(false);
  const reset = async () => {
    const next = await guard(() => api.resetRemoteToken());
    if (next) acceptSettings(next);
  };
  return (
    <>
      <SettingSection id="set-online" title={sectionTitle('search', 'pink', t('settings.online'))}>
        <ApiKeyRow provider="freesound" settings={settings} builtin={builtin.freesound} save={save} />
        <ApiKeyRow provider="giphy" settings={settings} builtin={builtin.giphy} save={save} />
      </SettingSection>
      <SettingSection id="set-remote" title={sectionTitle('phone', 'sky', t('connections.remote.title'))}>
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
              <Button variant="danger" size="sm" onClick={() => setAskingReset(true)}>
                {t(Confirms.remoteReset.action)}
              </Button>
            </SettingRow>
            {askingReset && (
              <QuestionDialog
                title={t(Confirms.remoteReset.ask)}
                text={t('connections.remote.resetAskText')}
                yesLabel={t(Confirms.remoteReset.yes)}
                onAnswer={(yes) => {
                  setAskingReset(false);
                  if (yes) reset();
                }}
              />
            )}
          </>
        )}
        {remote.enabled && !status?.remoteUrl && !status?.remoteError && (
          <SettingRow label={t('connections.remote.url')}>
            <span className="chip">{t('connections.remote.starting')}</span>
          </SettingRow>
        )}
        {remote.enabled && !status?.remoteUrl && status?.remoteError && <RemoteProblem problem={status.remoteError} />}
      </SettingSection>
      <SettingSection id="set-api" title={sectionTitle('sliders', 'orange', t('connections.api.title'))}>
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
      <SettingSection id="set-advanced" title={sectionTitle('gear', 'tan', t('settings.advanced'))}>
        <IntegerField
          label={t('settings.port')}
          hint={obsSentence(t, 'settings.portHint', settings.streamApp)}
          value={settings.overlayPort}
          min={Ranges.Settings.overlayPort.min}
          max={Ranges.Settings.overlayPort.max}
          invalid={t('settings.rangeInvalid', Ranges.Settings.overlayPort)}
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
        <KeptCardsRow />
      </SettingSection>
    </>
  );
}
