// The main window's Viewers view: the chat and tip-service connections, and the tabs of what
// viewers can do, the rules, and (with the tips preview) the tip page.
import { useEffect, useRef, useState } from 'react';
import { useActions, useLive, useSettings, useStatus, useStreamer } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Part, usePart } from '../app/parts.jsx';
import { api, openExternal } from '../app/bridge.js';
import { Button } from '../design/Button.jsx';
import { Icon } from '../design/Icon.jsx';
import { FailureLine } from '../design/FailureLine.jsx';
import { tipPageLoadLine } from '../app/service-failures.js';
import { SegmentedControl, Toggle } from '../design/FormControls.jsx';
import { CommitTextField, ConnectionStatus } from '../design/SettingFields.jsx';
import { TipDashboards } from '../shared/links.js';
import { normaliseChannel, normaliseCurrency, testTipToast } from './viewer-rules.js';
import { RulesView } from './RulesView.jsx';
import { TriggersTable } from './TriggersTable.jsx';
import { TipMenuEditor } from './tipmenu/TipMenuEditor.jsx';
import { TipPageProfile, TipWidgetsPanel } from './tipmenu/TipPagePanels.jsx';

/** @typedef {import('../app/records.js').Item} Item */
/** @typedef {import('../app/records.js').Settings} Settings */
/** @typedef {import('../app/records.js').ServiceStatus} ServiceStatus */
/** @typedef {import('../app/records.js').TwitchSettings} TwitchSettings */
/** @typedef {import('../app/records.js').TipSettings} TipSettings */
/** @typedef {import('../app/records.js').SettingsPatch} SettingsPatch */
/** @typedef {(patch: SettingsPatch) => Promise<Settings | undefined>} SaveSettings */

function UpdateBanner() {
  const t = useTranslate();
  const { live } = useLive();
  const { streamer } = useStreamer();
  const { guard } = useActions();
  const required = live?.upgradeRequired;
  const waitingCount = streamer?.waitingUpdate ?? 0;
  const waiting = waitingCount > 0;
  if (!required && !waiting) return null;
  return (
    <div className="panel viewers-banner" role="alert">
      {required && (
        <div className="row">
          <Icon name="warning" />
          <span className="grow">{t('tips.update.required', { min: required.min })}</span>
          {required.url && (
            <Button variant="yellow" icon="external" onClick={() => guard(() => openExternal(required.url))}>
              {t('tips.update.download')}
            </Button>
          )}
        </div>
      )}
      {waiting && <p className="small">{t('tips.update.waiting', { n: waitingCount })}</p>}
    </div>
  );
}

/** @param {{ save: SaveSettings }} props */
function ChatPanel({ save }) {
  const t = useTranslate();
  const settings = useSettings();
  const status = useStatus();
  if (!settings) return null;
  /** @type {Partial<TwitchSettings>} */
  const twitch = settings.twitch || {};
  return (
    <section className="panel" aria-labelledby="conn-twitch">
      <h2 className="panel-title conn-title" id="conn-twitch">
        <Icon name="chat" badge="violet" />
        {t('connections.twitch.title')}
      </h2>
      <Toggle
        label={t('connections.twitch.enable')}
        checked={twitch.enabled}
        onChange={(enabled) => save({ twitch: { enabled } })}
      />
      <CommitTextField
        label={t('connections.twitch.channel')}
        placeholder="quibbet_tv"
        hint={t('connections.twitch.channelHint')}
        value={twitch.channel || ''}
        onCommit={(text) => save({ twitch: { channel: normaliseChannel(text) } })}
      />
      <ConnectionStatus conn={status?.twitch} />
      <p className="small">{t('connections.twitch.about')}</p>
      <p className="small muted">{t('connections.twitch.follows')}</p>
    </section>
  );
}

/** @param {{ name: string, label: string, hint: string, value: string | undefined, conn: ServiceStatus | undefined, page: string, onCommit: (token: string) => void }} props */
function TokenField({ name, label, hint, value, conn, page, onCommit }) {
  const t = useTranslate();
  const { guard } = useActions();
  return (
    <div className="stack conn-token">
      <CommitTextField
        label={label}
        hint={hint}
        secret
        value={value || ''}
        onCommit={(text) => onCommit(text.trim())}
      />
      <div className="row">
        <ConnectionStatus conn={conn} />
        <span className="grow" />
        <Button size="sm" icon="external" onClick={() => guard(() => openExternal(page))}>
          {t('connections.tips.open', { name })}
        </Button>
      </div>
    </div>
  );
}

/** @param {{ save: SaveSettings, lastSave: { current: Promise<unknown> } }} props */
function TipServicesPanel({ save, lastSave }) {
  const t = useTranslate();
  const settings = useSettings();
  const status = useStatus();
  const { guard, notify } = useActions();
  /** @type {Partial<TipSettings>} */
  const tips = settings?.tips || {};
  const saved = tips.currency || '';
  // The draft belongs to the saved value it started from; a new saved value drops it.
  const [draft, setDraft] = useState(/** @type {{ from: string, text: string } | null} */ (null));
  const text = draft && draft.from === saved ? draft.text : saved;
  const commitCurrency = () => {
    const code = normaliseCurrency(text);
    setDraft({ from: saved, text: code });
    if (code !== saved) save({ tips: { currency: code } });
  };
  const testDonation = () =>
    guard(async () => {
      await lastSave.current.catch(() => {});
      const answer = await api.testTip(5, normaliseCurrency(text) || 'SEK');
      const [message, tone] = testTipToast(answer, t);
      notify(message, tone);
    });
  return (
    <section className="panel" aria-labelledby="conn-tips">
      <h2 className="panel-title conn-title" id="conn-tips">
        <Icon name="gem" badge="mint" />
        {t('connections.tips.title')}
      </h2>
      <p className="small">{t('connections.tips.about')}</p>
      <TokenField
        name="StreamElements"
        label={t('connections.tips.seToken')}
        hint={t('connections.tips.seWhere')}
        value={tips.streamelementsToken}
        conn={status?.streamelements}
        page={TipDashboards.streamelements}
        onCommit={(streamelementsToken) => save({ tips: { streamelementsToken } })}
      />
      <TokenField
        name="Streamlabs"
        label={t('connections.tips.slToken')}
        hint={t('connections.tips.slWhere')}
        value={tips.streamlabsToken}
        conn={status?.streamlabs}
        page={TipDashboards.streamlabs}
        onCommit={(streamlabsToken) => save({ tips: { streamlabsToken } })}
      />
      <label className="field conn-currency">
        <span className="label">{t('connections.tips.currency')}</span>
        <input
          className="input"
          placeholder="SEK"
          value={text}
          // Three letters at most; spaces around a pasted code do not count, blur trims them.
          onChange={(e) => e.target.value.trim().length <= 3 && setDraft({ from: saved, text: e.target.value })}
          onBlur={commitCurrency}
          onKeyDown={(e) => e.key === 'Enter' && e.currentTarget.blur()}
        />
        <span className="field-hint">{t('connections.tips.currencyHint')}</span>
      </label>
      <div className="row">
        <Button variant="pink" icon="gem" onClick={testDonation}>
          {t('connections.tips.test')}
        </Button>
        <span className="small muted">{t('connections.tips.testHint')}</span>
      </div>
    </section>
  );
}

/** @param {{ onGo: () => void }} props */
function CallToAction({ onGo }) {
  const t = useTranslate();
  const { signedIn } = useLive();
  const { streamer } = useStreamer();
  if (!signedIn) return null;
  if (streamer?.connect?.status !== 'active')
    return (
      <Button variant="yellow" size="sm" onClick={onGo}>
        {t('tips.step.stripe')}
      </Button>
    );
  if (!streamer.slug)
    return (
      <Button variant="yellow" size="sm" onClick={onGo}>
        {t('tips.step.pageGo')}
      </Button>
    );
  return null;
}

/** @param {{ tab?: string, setTab?: (tab: string) => void }} props */
export function ViewersView({ tab = 'what', setTab = () => {} }) {
  const CardEditor = usePart(Part.CardEditor);
  const t = useTranslate();
  const settings = useSettings();
  const { signedIn } = useLive();
  const { streamer, streamerError } = useStreamer();
  const { patchSettings, refreshStreamer, setTipsViewOpen } = useActions();
  const tipsEnabled = Boolean(settings?.tipsEnabled);
  const [editing, setEditing] = useState(/** @type {Item | null} */ (null));
  const lastSave = useRef(/** @type {Promise<unknown>} */ (Promise.resolve()));

  useEffect(() => {
    setTipsViewOpen(true);
    return () => setTipsViewOpen(false);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- reports this view's mount and unmount only; the provider's setter is a new function on each of its renders

  useEffect(() => {
    if (!tipsEnabled && tab === 'page') setTab('what');
  }, [tipsEnabled, tab, setTab]);

  if (!settings) return <p className="muted">{t('common.loading')}</p>;

  /** @type {SaveSettings} */
  const save = (patch) => {
    const p = patchSettings(patch);
    lastSave.current = p;
    return p;
  };
  const currency = normaliseCurrency(streamer?.connect?.currency);
  const goPage = () => setTab('page');
  const tabs = [
    { value: 'what', label: t('viewers.tab.what') },
    { value: 'rules', label: t('viewers.tab.rules') },
    ...(tipsEnabled ? [{ value: 'page', label: `${t('tips.tab.page')} · ${t('common.testMode')}` }] : []),
  ];

  return (
    <div className="viewers stack">
      {streamerError && (
        <div className="panel viewers-alert">
          <FailureLine {...tipPageLoadLine(t, streamerError)} className="" role="alert" icon="warning">
            <Button size="sm" onClick={refreshStreamer}>
              {t('stream.retry')}
            </Button>
          </FailureLine>
        </div>
      )}
      {tipsEnabled && <UpdateBanner />}
      <div className="conn-grid">
        <ChatPanel save={save} />
        <TipServicesPanel save={save} lastSave={lastSave} />
      </div>
      <SegmentedControl label={t('nav.viewers')} value={tab} options={tabs} onChange={setTab} />
      <section hidden={tab !== 'what'} className="panel" aria-label={t('viewers.tab.what')}>
        {tipsEnabled && !signedIn && <p className="muted">{t('tips.unavailable')}</p>}
        {tipsEnabled && signedIn && !currency && <p className="muted">{t('tips.connectPricing')}</p>}
        {tipsEnabled && currency && streamer?.slug ? (
          // A new account or currency starts the editor afresh (its draft is kept per both).
          <TipMenuEditor
            key={`${streamer.slug}:${currency}`}
            streamer={streamer}
            currency={currency}
            locale={settings?.language}
            callToAction={<CallToAction onGo={goPage} />}
            onOpen={setEditing}
          />
        ) : (
          <TriggersTable
            onOpen={setEditing}
            // Without the tip service on this computer no card can be sold: no column of dashes.
            tipsColumn={
              tipsEnabled && signedIn
                ? { heading: t('viewers.col.tips', { currency }), cell: () => <span className="muted">—</span> }
                : undefined
            }
            toolbar={tipsEnabled ? <CallToAction onGo={goPage} /> : null}
          />
        )}
      </section>
      <section hidden={tab !== 'rules'} aria-label={t('viewers.tab.rules')}>
        <RulesView
          streamer={streamer}
          currency={currency}
          onSetup={signedIn ? () => setTab(tipsEnabled ? 'page' : 'what') : null}
        />
      </section>
      {tipsEnabled && (
        <div hidden={tab !== 'page'} className="stack">
          <span className="chip chip--warn viewers-testmode">{t('common.testMode')}</span>
          {!signedIn && <p className="panel muted">{t('tips.unavailable')}</p>}
          {streamer && (
            <>
              <TipPageProfile streamer={streamer} currency={currency} />
              <TipWidgetsPanel streamer={streamer} currency={currency} />
            </>
          )}
        </div>
      )}
      {/* eslint-disable-next-line react-hooks/static-components -- a part is registered once per window, so its component never changes */}
      {editing && <CardEditor item={editing} onClose={() => setEditing(null)} />}
    </div>
  );
}
