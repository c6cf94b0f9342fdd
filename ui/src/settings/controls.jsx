// Controls of the settings window: the shortcut field, the voice list, copyable addresses,
// provider key rows and the random meme hotkeys.
import { useEffect, useId, useState } from 'react';
import { useApp } from '../app/provider.jsx';
import { api, openExternal } from '../app/bridge.js';
import { formatHotkey, primaryModifier } from '../i18n/index.js';
import { Icon } from '../design/Icon.jsx';
import { useCopy } from '../design/widgets.jsx';
import { CommitTextField, SettingRow } from '../shared/fields.jsx';
import { KeyPages } from './links.js';
import { randomTagChoices } from './logic.js';

// A section heading: an icon on a coloured badge, then the text.
export const sectionTitle = (icon, badge, text) => (
  <>
    <Icon name={icon} badge={badge} />
    {text}
  </>
);

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'AltGraph', 'OS']);

// A key press as an accelerator ("CmdOrCtrl+Shift+KeyA"), or null for a lone modifier.
export function acceleratorOf(e) {
  if (MODIFIER_KEYS.has(e.key) || !e.code) return null;
  const parts = [];
  if (primaryModifier(e)) parts.push('CmdOrCtrl');
  else if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey && !primaryModifier(e)) parts.push('Super');
  parts.push(e.code);
  return parts.join('+');
}

// Click, then press the shortcut; Esc cancels, Backspace removes (onChange(null)).
export function HotkeyInput({ value, onChange, label }) {
  const { t } = useApp();
  const [capturing, setCapturing] = useState(false);
  const onKeyDown = (e) => {
    if (!capturing) return;
    e.preventDefault();
    e.stopPropagation();
    const mods = e.ctrlKey || e.metaKey || e.altKey || e.shiftKey;
    if (e.key === 'Escape' && !mods) return setCapturing(false);
    if ((e.key === 'Backspace' || e.key === 'Delete') && !mods) {
      setCapturing(false);
      return onChange(null);
    }
    const accel = acceleratorOf(e);
    if (accel) {
      setCapturing(false);
      onChange(accel);
    }
  };
  return (
    <div className="row hotkey-input">
      <button
        type="button"
        className={`btn mono hotkey-btn${capturing ? ' btn--yellow' : ''}`}
        aria-label={label}
        aria-pressed={capturing}
        onClick={() => setCapturing(true)}
        onBlur={() => setCapturing(false)}
        onKeyDown={onKeyDown}
      >
        {capturing ? t('hotkey.press') : value ? formatHotkey(value) : t('hotkey.none')}
      </button>
      {value && !capturing && (
        <button type="button" className="btn btn--sm btn--ghost" onClick={() => onChange(null)}>
          {t('hotkey.clear')}
        </button>
      )}
    </div>
  );
}

// The installed voices; the empty choice stands for automatic. A stored voice that is no longer
// installed stays listed so the choice is visible.
export function VoicePicker({ value, onChange, emptyLabel, label }) {
  const [voices, setVoices] = useState([]);
  useEffect(() => {
    let alive = true;
    api.listVoices().then(
      (list) => alive && setVoices(Array.isArray(list) ? list : []),
      () => alive && setVoices([]),
    );
    return () => {
      alive = false;
    };
  }, []);
  const names = voices.map((v) => (typeof v === 'string' ? v : v.name)).filter(Boolean);
  return (
    <select className="select set-wide" aria-label={label} value={value || ''} onChange={(e) => onChange(e.target.value)}>
      <option value="">{emptyLabel}</option>
      {value && !names.includes(value) && <option value={value}>{value}</option>}
      {names.map((n) => (
        <option key={n} value={n}>
          {n}
        </option>
      ))}
    </select>
  );
}

export function CopyRow({ label, hint, value }) {
  const { t } = useApp();
  const id = useId();
  const [copied, write] = useCopy();
  const copy = () => write(value);
  return (
    <SettingRow label={label} hint={hint} htmlFor={id} stack>
      <div className="row copy-row">
        <input id={id} className="input mono grow" readOnly value={value} onFocus={(e) => e.currentTarget.select()} />
        <button type="button" className="btn btn--sm" onClick={copy}>
          {copied && <Icon name="check" />}
          {copied ? t('common.copied') : t('common.copy')}
        </button>
      </div>
    </SettingRow>
  );
}

export function ApiKeyRow({ provider, settings, builtin, save }) {
  const { t, guard } = useApp();
  const key = provider === 'freesound' ? 'freesoundKey' : 'giphyKey';
  const label = t(provider === 'freesound' ? 'settings.freesoundKey' : 'settings.giphyKey');
  const own = settings[key] || '';
  const extra = (
    <div className="row">
      {builtin && !own.trim() && (
        <span className="chip chip--ok">
          <Icon name="check" />
          {t('settings.builtinKey')}
        </span>
      )}
      <button type="button" className="btn btn--sm" onClick={() => guard(() => openExternal(KeyPages[provider]))}>
        <Icon name="external" />
        {t('settings.getKey')}
      </button>
    </div>
  );
  return (
    <SettingRow label={label} hint={t(provider === 'freesound' ? 'settings.freesoundHint' : 'settings.giphyNote')} extra={extra} stack>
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

export function HotkeyError({ error }) {
  const { t } = useApp();
  if (!error) return null;
  return (
    <span className="chip chip--bad" role="alert">
      <Icon name="warning" />
      {t('settings.panicError', { error: t('err.hotkey') })}
    </span>
  );
}

export function RandomHotkeyList({ settings, status, save }) {
  const { t, items } = useApp();
  const list = settings.randomHotkeys || [];
  const errors = status?.hotkeyErrors || {};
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
            <HotkeyInput label={t('settings.randomHotkeys')} value={entry.hotkey || null} onChange={(hotkey) => change(i, { hotkey: hotkey || '' })} />
            <button
              type="button"
              className="btn btn--ghost btn--icon btn--sm"
              aria-label={t('settings.randomRemove')}
              title={t('settings.randomRemove')}
              onClick={() => save({ randomHotkeys: list.filter((_, j) => j !== i) })}
            >
              <Icon name="trash" />
            </button>
          </div>
        </SettingRow>
      ))}
      <div className="set-row">
        <button type="button" className="btn btn--sm" onClick={() => save({ randomHotkeys: [...list, { hotkey: '', tag: '' }] })}>
          <Icon name="keyboard" />
          {t('settings.randomAdd')}
        </button>
      </div>
    </>
  );
}
