// The rows the settings tabs share: copyable addresses, provider key rows, the random meme
// hotkeys and the hidden label of a switch.
import { useId, useMemo } from 'react';
import { openExternal } from '../app/bridge.js';
import { useCommand } from '../app/commands.js';
import { desktopHeldKey } from '../app/keyed-text.js';
import { remoteQr } from '../app/reads.js';
import { useActions, useLibrary } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Button } from '../design/Button.jsx';
import { Icon } from '../design/Icon.jsx';
import { CopyField } from '../design/CopyField.jsx';
import { CommitTextField, SettingRow } from '../design/SettingFields.jsx';
import { HotkeyInput } from '../design/HotkeyInput.jsx';
import { KeyPages } from '../shared/links.js';
import { randomTagChoices } from './settings-rules.js';

/** @typedef {import('react').ReactNode} ReactNode */
/** @typedef {import('./settings-rules.js').TabProps} TabProps */

// A switch's name for screen readers, where the row's own label already shows it.
export const srLabel = (/** @type {string} */ text) => <span className="sr-only">{text}</span>;

// `aside` sits beside the address (the phone remote's QR code).
/** @param {{ label: string, hint?: ReactNode, value: string, aside?: ReactNode }} props */
export function CopyRow({ label, hint, value, aside }) {
  return (
    <SettingRow label={label} hint={hint} stack>
      <div className="row copy-row">
        <CopyField value={value} label={label} />
        {aside}
      </div>
    </SettingRow>
  );
}

/** @param {{ provider: 'freesound' | 'giphy', builtin: boolean } & Pick<TabProps, 'settings' | 'save'>} props */
export function ApiKeyRow({ provider, settings, builtin, save }) {
  const t = useTranslate();
  const { guard } = useActions();
  const key = provider === 'freesound' ? 'freesoundKey' : 'giphyKey';
  const label = t(provider === 'freesound' ? 'settings.freesoundKey' : 'settings.giphyKey');
  const own = settings[key] || '';
  // Read as "Get a key Freesound API key": the two providers' buttons stand in one tab.
  const ids = useId();
  const extra = (
    <div className="row">
      {builtin && !own.trim() && (
        <span className="chip chip--ok">
          <Icon name="check" />
          {t('settings.builtinKey')}
        </span>
      )}
      <span id={`${ids}label`} hidden>
        {label}
      </span>
      <Button
        id={`${ids}get`}
        size="sm"
        icon="external"
        aria-labelledby={`${ids}get ${ids}label`}
        onClick={() => guard(() => openExternal(KeyPages[provider]))}
      >
        {t('settings.getKey')}
      </Button>
    </div>
  );
  return (
    <SettingRow
      label={label}
      hint={t(provider === 'freesound' ? 'settings.freesoundHint' : 'settings.giphyNote')}
      extra={extra}
      stack
    >
      <CommitTextField
        label={<span className="sr-only">{label}</span>}
        value={own}
        secret
        placeholder={builtin ? t('settings.ownKeyPlaceholder') : undefined}
        onCommit={(text) => save({ [key]: text.trim() })}
      />
    </SettingRow>
  );
}

/** @param {{ error: string | null | undefined }} props */
export function HotkeyError({ error }) {
  const t = useTranslate();
  if (!error) return null;
  const held = desktopHeldKey(error);
  return (
    <span className="chip chip--bad" role="alert">
      <Icon name="warning" />
      {held ? t('err.hotkeyMoved', { key: held }) : t('settings.panicError', { error: t('err.hotkey') })}
    </span>
  );
}

/** @param {TabProps} props */
export function RandomHotkeyList({ settings, status, save }) {
  const t = useTranslate();
  const items = useLibrary();
  const list = settings.randomHotkeys || [];
  const errors = status?.hotkeyErrors || {};
  /** @param {number} i @param {Partial<import('../app/records.js').RandomHotkey>} part */
  const change = (i, part) => save({ randomHotkeys: list.map((e, j) => (j === i ? { ...e, ...part } : e)) });
  return (
    <>
      {list.map((entry, i) => (
        <SettingRow
          key={i}
          label={t('settings.randomTag')}
          hint={errors[`__random:${i}`] ? <HotkeyError error={errors[`__random:${i}`]} /> : null}
        >
          <div className="random-hotkey-row">
            <select
              className="select"
              aria-label={t('settings.randomTag')}
              value={entry.tag || ''}
              onChange={(e) => change(i, { tag: e.target.value })}
            >
              <option value="">{t('settings.randomAny')}</option>
              {randomTagChoices(items, entry.tag).map((tag) => (
                <option key={tag} value={tag}>
                  {tag}
                </option>
              ))}
            </select>
            <HotkeyInput
              label={t('settings.randomHotkeys')}
              hideLabel
              hint={null}
              value={entry.hotkey || null}
              onChange={(hotkey) => change(i, { hotkey: hotkey || '' })}
            />
            <Button
              variant="ghost"
              size="sm"
              square
              icon="trash"
              aria-label={t('settings.randomRemove')}
              title={t('settings.randomRemove')}
              onClick={() => save({ randomHotkeys: list.filter((_, j) => j !== i) })}
            />
          </div>
        </SettingRow>
      ))}
      <div className="set-row">
        <Button size="sm" icon="keyboard" onClick={() => save({ randomHotkeys: [...list, { hotkey: '', tag: '' }] })}>
          {t('settings.randomAdd')}
        </Button>
      </div>
    </>
  );
}

// The remote link's QR code as the back end draws it, read again for each new link (a reset
// pairing changes it); nothing is shown while it loads or when the link could not be encoded.
/** @param {{ url: string }} props */
export function RemoteQr({ url }) {
  const t = useTranslate();
  const svg = useCommand(useMemo(() => remoteQr(url), [url])).data;
  if (typeof svg !== 'string' || !svg) return null;
  return (
    <img
      className="remote-qr"
      src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`}
      alt={t('connections.remote.qr')}
    />
  );
}
