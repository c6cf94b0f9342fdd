// The Rules tab: chat limits kept in the local settings, tip rules kept on the streamer's
// account, and the moderators of the account.
import { useEffect, useRef, useState } from 'react';
import { useActions, useSettings } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { api } from '../app/bridge.js';
import { useCommand } from '../app/commands.js';
import { reads } from '../app/reads.js';
import { useBusyAction } from '../app/busy.js';
import { Button } from '../design/Button.jsx';
import { Icon } from '../design/Icon.jsx';
import { SegmentedControl, Toggle } from '../design/FormControls.jsx';
import { CommitTextField, IntegerField, SettingRow, SettingSection, sectionTitle } from '../design/SettingFields.jsx';
import { Roles as ExemptRoleChoices, Ranges } from '../app/records.js';
import { failureText, toApiError } from '../shared/api-error.js';
import { Resend, retryWorthy } from '../shared/backoff.js';
import { MoneyInput } from '../design/MoneyInput.jsx';
import { FailureLine } from '../design/FailureLine.jsx';
import { useFollowedValue, useLatest } from '../shared/hooks.js';
import {
  MAX_EMAIL,
  MAX_MODERATORS,
  moderatorErrorText,
  parseBlockedUsers,
  splitWordList,
  toggleRole,
  validEmail,
} from './viewer-rules.js';

/** @typedef {import('../app/records.js').StreamerRecord} StreamerRecord */
/** @typedef {{ streamer: StreamerRecord | null, currency: string, onSetup: (() => void) | null }} RulesProps */

const title = sectionTitle;

function ChatRules() {
  const t = useTranslate();
  const settings = useSettings();
  const { patchSettings: save } = useActions();
  if (!settings) return null;
  /** @type {readonly string[]} */
  const roles = settings.cooldownExemptRoles || [];
  return (
    <SettingSection id="rules-chat" title={title('chat', 'sky', t('rules.chat'))}>
      <IntegerField
        label={t('settings.viewerLimit')}
        hint={t('settings.viewerLimitHint')}
        value={settings.viewerLimitSecs}
        min={Ranges.Settings.viewerLimitSecs.min}
        max={Ranges.Settings.viewerLimitSecs.max}
        invalid={t('settings.rangeInvalid', Ranges.Settings.viewerLimitSecs)}
        onCommit={(viewerLimitSecs) => save({ viewerLimitSecs })}
      />
      <SettingRow label={t('settings.exemptRoles')} hint={t('settings.exemptRolesHint')} labelId="rules-exempt">
        <div className="row" role="group" aria-labelledby="rules-exempt">
          {ExemptRoleChoices.map((role) => (
            <button
              key={role}
              type="button"
              className="chip"
              aria-pressed={roles.includes(role)}
              onClick={() => save({ cooldownExemptRoles: toggleRole(roles, role) })}
            >
              {t(`settings.role.${role}`)}
            </button>
          ))}
        </div>
      </SettingRow>
      <SettingRow label={t('settings.blocked')} hint={t('settings.blockedHint')} stack>
        <CommitTextField
          label={<span className="sr-only">{t('settings.blocked')}</span>}
          multiline
          value={(settings.blockedUsers || []).join('\n')}
          onCommit={(text) => save({ blockedUsers: parseBlockedUsers(text) })}
        />
      </SettingRow>
    </SettingSection>
  );
}

/** @param {{ streamer: StreamerRecord, currency: string }} props */
function TipRulesBlock({ streamer, currency }) {
  const t = useTranslate();
  const settings = useSettings();
  const { patchSettings, setStreamer, guard, notify, reportError } = useActions();
  const rules = streamer.settings || {};
  const locale = settings?.language;
  const latestRules = useLatest(rules);
  // What is typed, in minor units (NaN while empty or no amount); the saved amount once left so.
  const [minTyped, setMinTyped] = useFollowedValue(Number(rules.minAmount ?? 0));
  const [stopText, setStopText] = useFollowedValue((rules.stopWords || []).join('\n'));
  const [allowText, setAllowText] = useFollowedValue((rules.allowWords || []).join('\n'));
  const voiceList = useCommand(reads.voices).data;
  const voices = Array.isArray(voiceList) && voiceList.length > 0;

  /** @param {Record<string, unknown>} patch the rules that change @returns {Promise<boolean>} whether it was saved */
  const saveTipRules = async (patch) => {
    const record = await guard(() => api.streamerSaveProfile({ settings: patch }));
    if (record === undefined) return false;
    setStreamer(record);
    notify(t('tips.saved'), 'ok');
    return true;
  };

  // The typed rules (the minimum, the word lists) the service did not take, kept as typed and
  // marked. Those a server failed to save go again by themselves with the backoff until saved;
  // refused word lists wait for "Try again". A change of any typed rule carries them with it.
  /** @typedef {Record<string, { value: unknown, resend: boolean }>} Unsaved */
  const unsaved = useRef(/** @type {Unsaved} */ ({}));
  const [shownUnsaved, setShownUnsaved] = useState(/** @type {Unsaved} */ ({}));
  /** @param {Unsaved} next */
  const keepUnsaved = (next) => {
    unsaved.current = next;
    if (!Object.values(next).some((kept) => kept.resend)) resend.reset();
    setShownUnsaved(next);
  };
  // The value of each rule as last sent or chosen: an older send's answer does not undo a newer one.
  const intended = useRef(/** @type {Record<string, string>} */ ({}));
  const [resend] = useState(() => new Resend());
  useEffect(() => () => resend.cancel(), [resend]);

  /** @param {Record<string, unknown>} change @param {{ all?: boolean, quiet?: boolean }} [how] */
  const saveTyped = async (change, { all = false, quiet = false } = {}) => {
    /** @type {Record<string, unknown>} */
    const patch = {};
    for (const [key, kept] of Object.entries(unsaved.current)) if (all || kept.resend) patch[key] = kept.value;
    Object.assign(patch, change);
    if (!Object.keys(patch).length) return;
    resend.cancel();
    // A change, or "Try again", starts the waits over.
    if (!quiet) resend.reset();
    for (const [key, value] of Object.entries(patch)) intended.current[key] = JSON.stringify(value);
    let outcome = 'saved';
    try {
      setStreamer(await api.streamerSaveProfile({ settings: patch }));
      notify(t('tips.saved'), 'ok');
    } catch (failure) {
      // Told once: a resend that fails again leaves the mark to say it.
      if (!quiet) reportError(failure, t('common.error', { msg: failureText(failure) }));
      outcome = retryWorthy(toApiError(failure).code) ? 'resend' : 'refused';
    }
    const next = { ...unsaved.current };
    for (const [key, value] of Object.entries(patch)) {
      if (intended.current[key] !== JSON.stringify(value)) continue;
      if (outcome === 'resend' || (outcome === 'refused' && key !== 'minAmount')) {
        next[key] = { value, resend: outcome === 'resend' };
        continue;
      }
      delete next[key];
      // A refused minimum shows the saved one again: the toast says why.
      if (outcome === 'refused') setMinTyped(Number(latestRules.current.minAmount ?? 0));
    }
    keepUnsaved(next);
    if (Object.values(next).some((kept) => kept.resend)) resend.schedule(() => void saveTyped({}, { quiet: true }));
  };

  // A typed rule left as the saved one is no longer to be sent; otherwise it goes now.
  /** @param {'minAmount' | 'stopWords' | 'allowWords'} key @param {unknown} value */
  const commitTyped = (key, value) => {
    if (JSON.stringify(value) !== JSON.stringify(rules[key] ?? (key === 'minAmount' ? 0 : []))) {
      void saveTyped({ [key]: value });
      return;
    }
    intended.current[key] = JSON.stringify(value);
    const { [key]: _left, ...rest } = unsaved.current;
    keepUnsaved(rest);
  };
  const commitMin = () => {
    if (Number.isFinite(minTyped) && minTyped > 0) commitTyped('minAmount', minTyped);
    else {
      setMinTyped(Number(rules.minAmount ?? 0));
      commitTyped('minAmount', rules.minAmount ?? 0);
    }
  };
  /** @param {'stopWords' | 'allowWords'} key @param {string} text @param {boolean} commas */
  const commitWords = (key, text, commas) => commitTyped(key, splitWordList(text, { commas }));
  const tryAgain = () => void saveTyped({}, { all: true });
  const minUnsaved = 'minAmount' in shownUnsaved;
  const wordsUnsaved = 'stopWords' in shownUnsaved || 'allowWords' in shownUnsaved;

  const messagesOn = rules.messages !== 'off';
  const mode = rules.messages === 'auto' ? 'auto' : 'hold';
  const level = rules.moderationLevel || 'medium';
  return (
    <>
      <SettingRow
        label={t('tips.minTip')}
        hint={currency ? t('tips.minAmountHint') : t('tips.connectPricing')}
        htmlFor="rules-min"
      >
        <div className="row">
          <MoneyInput
            id="rules-min"
            className="input set-num"
            disabled={!currency}
            label={t('tips.minTip')}
            value={minTyped}
            currency={currency}
            locale={locale}
            onChange={(minor) => setMinTyped(minor)}
            onBlur={commitMin}
          />
          <span className="mono">{currency}</span>
          {minUnsaved && (
            <FailureLine text={t('tips.saveFailed')} className="error-text" role="alert">
              <Button size="sm" variant="ghost" onClick={tryAgain}>
                {t('stream.retry')}
              </Button>
            </FailureLine>
          )}
        </div>
      </SettingRow>
      <SettingRow
        label={t('tips.messages')}
        hint={messagesOn ? t(`tips.mod.${mode}Hint`) : null}
        extra={
          messagesOn && (
            <SegmentedControl
              label={t('tips.messages')}
              value={mode}
              options={['auto', 'hold'].map((m) => ({ value: m, label: t(`tips.mod.${m}`) }))}
              onChange={(m) => m !== rules.messages && saveTipRules({ messages: m })}
            />
          )
        }
      >
        <Toggle
          label={<span className="sr-only">{t('tips.messages')}</span>}
          checked={messagesOn}
          onChange={(on) => saveTipRules({ messages: on ? rules.previousMessages || 'hold' : 'off' })}
        />
      </SettingRow>
      <SettingRow label={t('tips.moderationLevel')} hint={t('tips.moderationHint')} stack>
        <SegmentedControl
          label={t('tips.moderationLevel')}
          value={level}
          options={['off', 'low', 'medium', 'high'].map((l) => ({ value: l, label: t(`tips.level.${l}`) }))}
          onChange={(l) => l !== level && saveTipRules({ moderationLevel: l })}
        />
      </SettingRow>
      <div className="set-row rules-words">
        <label className="field grow">
          <span className="set-label">{t('tips.stopWords')}</span>
          <span className="set-hint">{t('tips.stopWordsHint')}</span>
          <textarea
            className="textarea"
            rows={3}
            value={stopText}
            onChange={(e) => setStopText(e.target.value)}
            onBlur={() => commitWords('stopWords', stopText, true)}
          />
        </label>
        <label className="field grow">
          <span className="set-label">{t('tips.allowWords')}</span>
          <span className="set-hint">{t('tips.allowWordsHint')}</span>
          <textarea
            className="textarea"
            rows={3}
            value={allowText}
            onChange={(e) => setAllowText(e.target.value)}
            onBlur={() => commitWords('allowWords', allowText, false)}
          />
        </label>
        {wordsUnsaved && (
          <FailureLine text={t('rules.notSaved')} className="error-text rules-words__unsaved" role="alert">
            <Button size="sm" onClick={tryAgain}>
              {t('stream.retry')}
            </Button>
          </FailureLine>
        )}
      </div>
      {messagesOn && settings && voices && (
        <SettingRow label={t('tips.tts')}>
          <Toggle
            label={<span className="sr-only">{t('tips.tts')}</span>}
            checked={settings.tips?.truneTts}
            onChange={(truneTts) => patchSettings({ tips: { truneTts } })}
          />
        </SettingRow>
      )}
    </>
  );
}

/** @param {RulesProps} props */
function TipRules({ streamer, currency, onSetup }) {
  const t = useTranslate();
  return (
    <SettingSection id="rules-tips" title={title('gem', 'violet', t('rules.tips'))}>
      {streamer ? (
        // Rebuilt from scratch for another currency; its fields follow the saved rules themselves.
        <TipRulesBlock key={currency} streamer={streamer} currency={currency} />
      ) : !onSetup ? (
        <p className="set-row muted">{t('tips.unavailable')}</p>
      ) : (
        <div className="set-row">
          <Button variant="yellow" onClick={onSetup}>
            {t('live.setupGo')}
            <Icon name="arrowRight" />
          </Button>
        </div>
      )}
    </SettingSection>
  );
}

export function Moderators() {
  const t = useTranslate();
  // Read when first shown, after each change made here and when the account changes.
  const moderators = useCommand(reads.moderators);
  const answer = moderators.data;
  /** @type {{ email: string }[] | null} */
  const list = answer === undefined ? null : Array.isArray(answer?.moderators) ? answer.moderators : [];
  const [email, setEmail] = useState('');
  const [actionError, setError] = useState('');
  const readError =
    moderators.error == null || moderators.loading ? '' : moderatorErrorText(toApiError(moderators.error), t);
  const error = actionError || readError;

  const action = useBusyAction({ onError: (failure) => setError(moderatorErrorText(toApiError(failure), t)) });
  const busy = action.busy;
  const run = (/** @type {() => Promise<unknown>} */ work) =>
    action.run(async () => {
      setError('');
      await work();
      await moderators.reload();
    });
  const add = (/** @type {import('react').FormEvent<HTMLFormElement>} */ e) => {
    e.preventDefault();
    if (busy) return;
    const address = email.trim().toLowerCase();
    if (!validEmail(address)) {
      setError(t('rules.mods.invalid'));
      return;
    }
    run(async () => {
      await api.streamerModeratorAdd(address);
      setEmail('');
    });
  };
  const full = list !== null && list.length >= MAX_MODERATORS;
  return (
    <SettingSection id="rules-moderators" title={title('chat', 'sky', t('rules.mods.title'))}>
      <SettingRow label={t('rules.mods.email')} hint={t('rules.mods.hint')} htmlFor="rules-mod-email" stack>
        <div className="stack mods">
          <form className="row" onSubmit={add} noValidate>
            <input
              id="rules-mod-email"
              className="input grow"
              type="email"
              required
              maxLength={MAX_EMAIL}
              value={email}
              disabled={busy || list === null || full}
              onChange={(e) => setEmail(e.target.value)}
            />
            <Button type="submit" variant="yellow" size="sm" disabled={busy || list === null || full || !email.trim()}>
              {t('online.addShort')}
            </Button>
          </form>
          {error && (
            <p className="chip chip--bad" role="alert">
              {error}
            </p>
          )}
          {list === null ? (
            error ? (
              <Button
                size="sm"
                onClick={() => {
                  setError('');
                  moderators.reload();
                }}
              >
                {t('live.retry')}
              </Button>
            ) : (
              <p className="muted">{t('common.loading')}</p>
            )
          ) : (
            <ul className="mods-list">
              {list.map((m) => (
                <li key={m.email} className="row">
                  <span className="grow mono">{m.email}</span>
                  <Button
                    variant="ghost"
                    size="sm"
                    disabled={busy}
                    aria-label={`${t('tips.remove')}: ${m.email}`}
                    onClick={() => run(() => api.streamerModeratorRemove(m.email))}
                  >
                    {t('tips.remove')}
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </div>
      </SettingRow>
    </SettingSection>
  );
}

/** @param {RulesProps} props */
export function RulesView({ streamer, currency, onSetup }) {
  return (
    <div className="stack">
      <ChatRules />
      <TipRules streamer={streamer} currency={currency} onSetup={onSetup} />
      {streamer && <Moderators />}
    </div>
  );
}
