// The editor's sections for caption, speech, triggers, OBS actions, rights and the tip price.
import { useRef, useState } from 'react';
import { api, openExternal } from '../app/bridge.js';
import { useActions, useSettings } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { useCommand } from '../app/commands.js';
import { reads } from '../app/reads.js';
import { clock } from '../shared/clock.js';
import { Icon } from '../design/Icon.jsx';
import { Field, SegmentedControl, Slider, Toggle } from '../design/widgets.jsx';
import { formatMoney, toMajorUnits } from '../shared/money.js';
import { MoneyInput } from '../design/MoneyInput.jsx';
import { VoicePicker } from '../app/VoicePicker.jsx';
import { EditorRow, NumberField } from './fields.jsx';
import {
  CaptionDefault,
  LicenseWords,
  ObsActionTypes,
  Placeholders,
  Roles,
  SpeechDefault,
  TriggerTypes,
  cents,
  commandText,
  filterSources,
  loginText,
  newObsAction,
  newTrigger,
  sampleSpeechText,
  toggleRole,
} from './logic.js';

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {import('../app/records.js').Trigger} Trigger
 * @typedef {import('../app/records.js').ObsAction} ObsAction
 * @typedef {import('../app/records.js').Role} Role
 * @typedef {import('./EditorPanes.jsx').DraftProps} DraftProps
 * @typedef {import('./logic.js').ObsTargets} ObsTargets
 * @typedef {import('react').RefObject<HTMLInputElement | null>} InputRef
 */

// Placeholder chips that insert at the input's caret without taking the focus.
/** @param {{ input: InputRef, value: string | undefined, onChange: (text: string) => void }} props */
function PlaceholderChips({ input, value, onChange }) {
  const t = useTranslate();
  const insert = (/** @type {string} */ token) => {
    const el = input.current;
    const text = String(value ?? '');
    const had = el && el.dataset.selected === '1';
    const start = had ? (el.selectionStart ?? text.length) : text.length;
    const end = had ? (el.selectionEnd ?? text.length) : text.length;
    onChange(text.slice(0, start) + token + text.slice(end));
    const caret = start + token.length;
    clock.frame(() => {
      if (!el) return;
      el.focus();
      el.setSelectionRange(caret, caret);
    });
  };
  return (
    <div className="row editor-chips">
      {Placeholders.map((p) => (
        <button
          key={p}
          type="button"
          className="chip mono"
          aria-label={t('editor.insert', { token: p })}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => insert(p)}
        >
          {p}
        </button>
      ))}
    </div>
  );
}

// Only a caret the user placed counts; before that, chips append.
const markSelection = (/** @type {import('react').SyntheticEvent<HTMLInputElement>} */ e) => {
  e.currentTarget.dataset.selected = '1';
};

// Caption and speech share the switch that remembers the last value while the editor is open.
/** @template T @param {T | null} current @param {T} fallback */
function useRemembered(current, fallback) {
  return useState(() => current || fallback);
}

/** @param {DraftProps} props */
export function CaptionSection({ draft, change }) {
  const t = useTranslate();
  const input = useRef(/** @type {HTMLInputElement | null} */ (null));
  const { text } = draft;
  const [remembered, remember] = useRemembered(text, CaptionDefault);
  const [focused, setFocused] = useState(false);
  const on = Boolean(text);
  const shown = text || remembered;
  const setOn = (/** @type {boolean} */ v) => {
    if (v) change({ text: remembered });
    else {
      if (text) remember(text);
      change({ text: null });
    }
  };
  const setTemplate = (/** @type {string} */ template) => text && change({ text: { ...text, template } });
  return (
    <EditorRow label={t('editor.caption')}>
      <div
        className="editor-caption-box"
        onFocus={() => setFocused(true)}
        onBlur={(e) => !e.currentTarget.contains(e.relatedTarget) && setFocused(false)}
      >
        <div className="row editor-caption-line">
          <input
            ref={input}
            className="input grow"
            aria-label={t('editor.template')}
            disabled={!on}
            value={shown.template}
            onSelect={markSelection}
            onChange={(e) => setTemplate(e.target.value)}
          />
          <Toggle checked={on} onChange={setOn} label={t('editor.captionOn')} />
        </div>
        {/* Floats over the rows below instead of taking room: shown in the flow it grew the editor
            on focus, and kept hidden in the flow it left a blank band; taken out on blur it moved
            every control below between a press and its release. */}
        {text && focused && (
          <div className="editor-caption-help">
            <PlaceholderChips input={input} value={text.template} onChange={setTemplate} />
            <p className="field-hint">{t('editor.templateHint')}</p>
          </div>
        )}
      </div>
    </EditorRow>
  );
}

/** @param {DraftProps} props */
export function CaptionStyleRow({ draft, change }) {
  const t = useTranslate();
  const { text } = draft;
  return (
    <EditorRow label={t('editor.captionStyle')}>
      {text ? (
        <SegmentedControl
          label={t('editor.captionStyle')}
          value={text.style}
          options={['caption', 'impact', 'bubble'].map((s) => ({ value: s, label: t(`editor.style.${s}`) }))}
          onChange={(style) => change({ text: { ...text, style } })}
        />
      ) : (
        <p className="muted">{t('editor.noCaptionAdvanced')}</p>
      )}
    </EditorRow>
  );
}

/** @param {DraftProps} props */
export function SpeechSection({ draft, change }) {
  const t = useTranslate();
  const { guard } = useActions();
  const input = useRef(/** @type {HTMLInputElement | null} */ (null));
  const { tts } = draft;
  const [remembered, remember] = useRemembered(tts, SpeechDefault);
  const on = Boolean(tts);
  const shown = tts || remembered;
  const setOn = (/** @type {boolean} */ v) => {
    if (v) change({ tts: remembered });
    else {
      if (tts) remember(tts);
      change({ tts: null });
    }
  };
  const set = (/** @type {Partial<import('../app/records.js').TtsSpec>} */ part) =>
    tts && change({ tts: { ...tts, ...part } });
  return (
    <EditorRow label={t('editor.tts')}>
      <div className="row editor-caption-line">
        <input
          ref={input}
          className="input grow"
          aria-label={t('editor.tts.template')}
          disabled={!on}
          value={shown.template}
          onSelect={markSelection}
          onChange={(e) => set({ template: e.target.value })}
        />
        <Toggle checked={on} onChange={setOn} label={t('editor.tts.on')} />
      </div>
      {tts && (
        <>
          <PlaceholderChips input={input} value={tts.template} onChange={(template) => set({ template })} />
          <div className="editor-tts-controls">
            <Field label={t('editor.tts.voice')}>
              <VoicePicker
                value={tts.voice}
                onChange={(voice) => set({ voice })}
                emptyLabel={t('editor.tts.defaultVoice')}
              />
            </Field>
            <div className="editor-vol">
              <Slider label={t('editor.volume')} value={tts.volume} onChange={(volume) => set({ volume })} />
            </div>
            <button
              type="button"
              className="btn btn--sm btn--sky"
              onClick={() =>
                guard(() =>
                  api.previewTts(
                    sampleSpeechText(tts.template, draft.name, t),
                    t('editor.tts.sampleMessage'),
                    tts.voice,
                  ),
                )
              }
            >
              <Icon name="speaker" /> {t('editor.tts.preview')}
            </button>
          </div>
          <p className="field-hint">{t('editor.tts.hint')}</p>
        </>
      )}
    </EditorRow>
  );
}

/** @param {{ roles: Role[] | undefined, onChange: (roles: Role[]) => void }} props */
function RoleChips({ roles, onChange }) {
  const t = useTranslate();
  const list = roles || [];
  return (
    <div className="row editor-roles" role="group" aria-label={t('editor.roles')}>
      <button type="button" className="chip" aria-pressed={list.length === 0} onClick={() => onChange([])}>
        {t('editor.role.everyone')}
      </button>
      {Roles.map((r) => (
        <button
          key={r}
          type="button"
          className="chip"
          aria-pressed={list.includes(r)}
          onClick={() => onChange(toggleRole(list, r))}
        >
          {t(`editor.role.${r}`)}
        </button>
      ))}
    </div>
  );
}

/** @param {{ trigger: Trigger, onChange: (trigger: Trigger) => void }} props */
export function TriggerFields({ trigger, onChange }) {
  const t = useTranslate();
  switch (trigger.type) {
    case 'chatCommand':
      return (
        <>
          <Field label={t('editor.command')}>
            <input
              className="input mono"
              value={trigger.command}
              onChange={(e) => onChange({ ...trigger, command: commandText(e.target.value) })}
            />
          </Field>
          <RoleChips roles={trigger.roles} onChange={(roles) => onChange({ ...trigger, roles })} />
        </>
      );
    case 'chatKeyword':
      return (
        <>
          <Field label={t('editor.keyword')}>
            <input
              className="input"
              value={trigger.keyword}
              onChange={(e) => onChange({ ...trigger, keyword: e.target.value })}
            />
          </Field>
          <RoleChips roles={trigger.roles} onChange={(roles) => onChange({ ...trigger, roles })} />
        </>
      );
    case 'entrance':
      return (
        <Field label={t('editor.viewerLogin')} hint={t('editor.entranceHint')}>
          <input
            className="input mono"
            placeholder="quibbet_tv"
            spellCheck={false}
            value={trigger.user}
            onChange={(e) => onChange({ ...trigger, user: loginText(e.target.value) })}
          />
        </Field>
      );
    case 'tip':
      return (
        <>
          <NumberField
            label={t('editor.minAmount')}
            step={0.01}
            value={trigger.minAmount}
            onChange={(v) => onChange({ ...trigger, minAmount: v === null ? 0 : cents(v) })}
          />
          <NumberField
            label={t('editor.maxAmount')}
            step={0.01}
            placeholder="∞"
            invalid={trigger.maxAmount !== null && trigger.maxAmount < trigger.minAmount}
            value={trigger.maxAmount}
            onChange={(v) => onChange({ ...trigger, maxAmount: v === null ? null : cents(v) })}
          />
          <p className="field-hint editor-trigger-note">{t('editor.tipHint')}</p>
        </>
      );
    case 'cheer':
      return (
        <>
          <NumberField
            label={t('editor.minBits')}
            min={1}
            value={trigger.minBits}
            onChange={(v) => onChange({ ...trigger, minBits: v === null ? 1 : Math.max(1, Math.round(v)) })}
          />
          <NumberField
            label={t('editor.maxBits')}
            min={1}
            placeholder="∞"
            invalid={trigger.maxBits !== null && trigger.maxBits < trigger.minBits}
            value={trigger.maxBits}
            onChange={(v) => onChange({ ...trigger, maxBits: v === null ? null : Math.max(1, Math.round(v)) })}
          />
        </>
      );
    case 'channelPoints':
      return (
        <>
          <Field label={t('editor.rewardLabel')}>
            <input
              className="input"
              value={trigger.label ?? ''}
              onChange={(e) => onChange({ ...trigger, label: e.target.value })}
            />
          </Field>
          <p className="small">
            <span className="label">{t('editor.rewardId')}</span>{' '}
            <code className="small mono editor-reward-id">{trigger.rewardId}</code>
          </p>
        </>
      );
    case 'sub':
      return (
        <Toggle
          label={t('editor.includeGifts')}
          checked={trigger.includeGifts}
          onChange={(includeGifts) => onChange({ ...trigger, includeGifts })}
        />
      );
    case 'raid':
      return (
        <NumberField
          label={t('editor.minViewers')}
          min={1}
          value={trigger.minViewers}
          onChange={(v) => onChange({ ...trigger, minViewers: v === null ? 1 : Math.max(1, Math.round(v)) })}
        />
      );
    default:
      return null;
  }
}

/** @template {string} T @param {{ label: string, types: T[], nameOf: (type: T) => string, onAdd: (type: T) => void }} props */
function AddMenu({ label, types, nameOf, onAdd }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" className="btn btn--sm" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {'＋ '}
        {label}
      </button>
      {open && (
        <div className="row" role="group" aria-label={label}>
          {types.map((type) => (
            <button
              key={type}
              type="button"
              className="chip"
              onClick={() => {
                onAdd(type);
                setOpen(false);
              }}
            >
              {nameOf(type)}
            </button>
          ))}
        </div>
      )}
    </>
  );
}

// The list of triggers or OBS actions: each entry with its type, fields and a remove button.
/**
 * @template E
 * @param {{
 *   entries: E[], invalid: boolean[], empty: string, typeName: (entry: E) => string, removeLabel: string,
 *   onChange: (entries: E[]) => void, fields: (entry: E, i: number) => import('react').ReactNode,
 * }} props
 */
function EntryList({ entries, invalid, empty, typeName, removeLabel, onChange, fields }) {
  if (entries.length === 0) return <p className="muted">{empty}</p>;
  return (
    <ul className="stack editor-triggers">
      {entries.map((entry, i) => (
        <li key={i} className={`editor-trigger${invalid[i] ? ' editor-trigger--invalid' : ''}`}>
          <span className="editor-trigger-type">{typeName(entry)}</span>
          <div className="editor-trigger-fields">{fields(entry, i)}</div>
          <button
            type="button"
            className="btn btn--sm btn--ghost btn--icon"
            aria-label={removeLabel}
            title={removeLabel}
            onClick={() => onChange(entries.filter((_, j) => j !== i))}
          >
            <Icon name="close" />
          </button>
        </li>
      ))}
    </ul>
  );
}

/** @param {{ binding: boolean, onBind: () => void, onCancel: () => void }} props */
export function BindRedemptionControl({ binding, onBind, onCancel }) {
  const t = useTranslate();
  if (binding) {
    return (
      <div className="row" role="status">
        <span className="chip chip--warn">
          <Icon name="keyboard" /> {t('editor.binding')}
        </span>
        <button type="button" className="btn btn--sm btn--ghost" onClick={onCancel}>
          {t('common.cancel')}
        </button>
      </div>
    );
  }
  return (
    <button type="button" className="btn btn--sm btn--sky" onClick={onBind}>
      {'＋ '}
      {t('editor.bindNext')}
    </button>
  );
}

/**
 * @param {{
 *   triggers: Trigger[] | undefined, invalid: boolean[], onChange: (triggers: Trigger[]) => void,
 *   binding: boolean, onBind: () => void, onCancelBind: () => void,
 * }} props
 */
export function TriggerList({ triggers, invalid, onChange, binding, onBind, onCancelBind }) {
  const t = useTranslate();
  const list = triggers || [];
  const replace = (/** @type {number} */ i, /** @type {Trigger} */ tr) =>
    onChange(list.map((x, j) => (j === i ? tr : x)));
  return (
    <div className="stack editor-trigger-list">
      <EntryList
        entries={list}
        invalid={invalid}
        empty={t('editor.noTriggers')}
        typeName={(tr) => t(`editor.tr.${tr.type}`)}
        removeLabel={t('editor.removeTrigger')}
        onChange={onChange}
        fields={(tr, i) => <TriggerFields trigger={tr} onChange={(next) => replace(i, next)} />}
      />
      <div className="row">
        <AddMenu
          label={t('editor.addTrigger')}
          types={TriggerTypes}
          nameOf={(type) => t(`editor.tr.${type}`)}
          onAdd={(type) => onChange([...list, newTrigger(type)])}
        />
        <BindRedemptionControl binding={binding} onBind={onBind} onCancel={onCancelBind} />
      </div>
      <p className="muted small">{t('editor.triggersNote')}</p>
    </div>
  );
}

// Without the names of OBS (`options` null) a free text field.
/** @param {{ label: string, value: string | undefined, options: string[] | null, onChange: (name: string) => void }} props */
export function ObsTargetPicker({ label, value, options, onChange }) {
  const t = useTranslate();
  if (!options) {
    return (
      <Field label={label}>
        <input className="input" value={value ?? ''} onChange={(e) => onChange(e.target.value)} />
      </Field>
    );
  }
  const v = value ?? '';
  return (
    <Field label={label}>
      <select
        className="select"
        value={v}
        aria-invalid={v === '' || undefined}
        onChange={(e) => onChange(e.target.value)}
      >
        <option value="" disabled>
          {t('editor.obs.pick')}
        </option>
        {v && !options.includes(v) && <option value={v}>{v}</option>}
        {options.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
    </Field>
  );
}

/** @param {{ action: ObsAction, targets: ObsTargets | null, onChange: (action: ObsAction) => void }} props */
function ObsFields({ action, targets, onChange }) {
  const t = useTranslate();
  const scenes = targets ? targets.scenes.map((s) => s.name) : null;
  if (action.type === 'switchScene') {
    return (
      <ObsTargetPicker
        label={t('editor.obs.scene')}
        value={action.scene}
        options={scenes}
        onChange={(scene) => onChange({ ...action, scene })}
      />
    );
  }
  if (action.type === 'sourceVisibility') {
    const sources = targets
      ? (targets.scenes.find((s) => s.name === action.scene)?.sources || []).map((s) => s.name)
      : null;
    return (
      <>
        <ObsTargetPicker
          label={t('editor.obs.scene')}
          value={action.scene}
          options={scenes}
          onChange={(scene) => onChange({ ...action, scene, source: '' })}
        />
        <ObsTargetPicker
          label={t('editor.obs.source')}
          value={action.source}
          options={sources}
          onChange={(source) => onChange({ ...action, source })}
        />
        <SegmentedControl
          label={t('editor.obs.sourceVisibility')}
          value={action.visible ? 'show' : 'hide'}
          options={[
            { value: 'show', label: t('editor.obs.show') },
            { value: 'hide', label: t('editor.obs.hide') },
          ]}
          onChange={(v) => onChange({ ...action, visible: v === 'show' })}
        />
      </>
    );
  }
  const withFilters = targets ? filterSources(targets) : null;
  const filters = withFilters ? withFilters.find(([name]) => name === action.source)?.[1] || [] : null;
  return (
    <>
      <ObsTargetPicker
        label={t('editor.obs.source')}
        value={action.source}
        options={withFilters && withFilters.map(([n]) => n)}
        onChange={(source) => onChange({ ...action, source, filter: '' })}
      />
      <ObsTargetPicker
        label={t('editor.obs.filter')}
        value={action.filter}
        options={filters}
        onChange={(filter) => onChange({ ...action, filter })}
      />
      <SegmentedControl
        label={t('editor.obs.filterEnabled')}
        value={action.enabled ? 'on' : 'off'}
        options={[
          { value: 'on', label: t('editor.obs.on') },
          { value: 'off', label: t('editor.obs.off') },
        ]}
        onChange={(v) => onChange({ ...action, enabled: v === 'on' })}
      />
    </>
  );
}

/** @type {(answer: unknown) => answer is ObsTargets} */
const isObsTargets = (answer) => Boolean(answer) && Array.isArray(/** @type {{ scenes?: unknown }} */ (answer).scenes);

const obsErrorText = (/** @type {import('./logic.js').Translate} */ t, /** @type {unknown} */ e) => {
  const message = e && typeof e === 'object' && 'message' in e ? e.message : undefined;
  const text = typeof e === 'string' ? e : String(message ?? e);
  return text.startsWith('err.') ? t(text) : text;
};

/**
 * @param {{ actions: ObsAction[] | undefined, invalid: boolean[], active: boolean, onChange: (actions: ObsAction[]) => void, obsApp?: boolean }} props
 * `active`: the list is shown; `obsApp` false: the streaming app is another than OBS, so the actions are only kept (and can be removed)
 */
export function ObsActionList({ actions, invalid, active, onChange, obsApp = true }) {
  const t = useTranslate();
  // Asked when the list is first shown; OBS's scenes are live state, so each editor reads them
  // afresh and the answer is not kept once no editor shows it.
  const [shown, setShown] = useState(active);
  if (active && !shown) setShown(true);
  const read = useCommand(reads.obsTargets, { enabled: shown && obsApp });
  const answer = /** @type {unknown} */ (read.data);
  const targets = answer === undefined ? null : isObsTargets(answer) ? answer : { scenes: [] };
  const { loading } = read;
  const error = read.error == null ? null : obsErrorText(t, read.error);

  const list = actions || [];
  const replace = (/** @type {number} */ i, /** @type {ObsAction} */ next) =>
    onChange(list.map((a, j) => (j === i ? next : a)));
  return (
    <div className="stack editor-trigger-list">
      <EntryList
        entries={list}
        invalid={invalid}
        empty={t('editor.obs.none')}
        typeName={(a) => t(`editor.obs.${a.type}`)}
        removeLabel={t('editor.obs.remove')}
        onChange={onChange}
        fields={(a, i) => (
          <>
            <ObsFields action={a} targets={targets} onChange={(next) => replace(i, next)} />
            <label className="editor-check">
              <input
                type="checkbox"
                checked={Boolean(a.revert)}
                onChange={(e) => replace(i, { ...a, revert: e.target.checked })}
              />{' '}
              {t('editor.obs.revert')}
            </label>
          </>
        )}
      />
      {obsApp ? (
        <div className="row">
          <AddMenu
            label={t('editor.obs.add')}
            types={ObsActionTypes}
            nameOf={(type) => t(`editor.obs.${type}`)}
            onAdd={(type) => onChange([...list, newObsAction(type, targets)])}
          />
          {loading && <span className="muted">{t('editor.obs.loading')}</span>}
        </div>
      ) : (
        <p className="row small editor-obs-error" role="note">
          <Icon name="warning" />
          <span>{t('editor.obs.onlyObs')}</span>
        </p>
      )}
      {obsApp && error !== null && !loading && (
        <div className="row small editor-obs-error" role="status">
          <Icon name="warning" />
          <span>{t('editor.obs.error', { error })}</span>
          <button type="button" className="btn btn--sm btn--ghost" onClick={read.reload}>
            <Icon name="replay" /> {t('editor.obs.retry')}
          </button>
        </div>
      )}
    </div>
  );
}

/** @param {DraftProps} props */
export function RightsField({ draft, change }) {
  const t = useTranslate();
  const lic = draft.license;
  const word = lic?.license ?? 'unknown';
  const choose = (/** @type {string} */ license) =>
    change({ license: { source: 'import', author: '', url: '', ...(lic || {}), license } });
  return (
    <div className="stack">
      <Field label={t('editor.rights')} hint={t('editor.rightsHint')}>
        <select className="select" value={word} onChange={(e) => choose(e.target.value)}>
          {!LicenseWords.includes(word) && <option value={word}>{word}</option>}
          {LicenseWords.map((w) => (
            <option key={w} value={w}>
              {t(`editor.rights.${w}`)}
            </option>
          ))}
        </select>
      </Field>
      {lic && (lic.author || lic.url) && (
        <p className="row small muted">
          <span className="chip">{t(`editor.src.${lic.source}`)}</span>
          {lic.author && <span>{t('editor.byAuthor', { author: lic.author })}</span>}
          {lic.url && (
            <button
              type="button"
              className="btn btn--sm btn--ghost"
              onClick={() => openExternal(lic.url).catch(() => {})}
            >
              <Icon name="external" /> {t('editor.openSource')}
            </button>
          )}
        </p>
      )}
    </div>
  );
}

/**
 * @param {import('./logic.js').TipSettings & { floor: number, currency: string, invalid: boolean, onChange: (next: import('./logic.js').TipSettings) => void, onLeave?: () => void }} props
 * `price` and `floor` in the currency's minor units (price NaN while the field is empty); no currency: the tip service's pricing is not set up;
 * `onLeave`: the price field lost the focus
 */
export function TipPriceSection({ on, price, tts, floor, currency, invalid, onChange, onLeave }) {
  const t = useTranslate();
  const settings = useSettings();
  if (!currency) return <p className="muted">{t('tips.connectPricing')}</p>;
  return (
    <div className="stack">
      <div className="editor-inline editor-inline--tip">
        <Toggle label={t('editor.sellForTips')} checked={on} onChange={(v) => onChange({ on: v, price, tts })} />
        {on && (
          <>
            <span className="row">
              <MoneyInput
                className={`input${invalid ? ' is-invalid' : ''}`}
                min={toMajorUnits(floor, currency)}
                label={t('editor.tipPrice')}
                invalid={invalid}
                value={price}
                currency={currency}
                onChange={(minor) => onChange({ on, price: minor, tts })}
                onBlur={onLeave}
              />
              <span className="small muted">{currency}</span>
            </span>
            <span title={t('tips.fx.ttsHint')}>
              <Toggle label={t('viewers.voice')} checked={tts} onChange={(v) => onChange({ on, price, tts: v })} />
            </span>
          </>
        )}
      </div>
      {invalid && (
        <p className="field-hint editor-error">
          {t('tips.priceTooLow', { amount: formatMoney(floor, currency, settings?.language) })}
        </p>
      )}
    </div>
  );
}
