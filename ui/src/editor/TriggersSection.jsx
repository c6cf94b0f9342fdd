// The editor's triggers: the list, each type's fields, and binding the next channel-points redemption.
import { useTranslate } from '../i18n/index.js';
import { Icon } from '../design/Icon.jsx';
import { Field, Toggle } from '../design/FormControls.jsx';
import { Button } from '../design/Button.jsx';
import { NumberField } from './EditorFields.jsx';
import { AddMenu, EntryList } from './EntryList.jsx';
import {
  Roles,
  TriggerTypes,
  centsOr,
  commandText,
  loginText,
  newTrigger,
  toggleRole,
  wholeNumber,
} from './card-rules.js';

// What each number field of a trigger stores for a typed number (null when left empty).
const minCents = centsOr(0);
const maxCents = centsOr(null);
const atLeastOne = wholeNumber(1, 1);
const noLimit = wholeNumber(1, null);

/**
 * @typedef {import('../app/records.js').Trigger} Trigger
 * @typedef {import('../app/records.js').Role} Role
 */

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
            normalize={minCents}
            onChange={(v) => onChange({ ...trigger, minAmount: minCents(v) })}
          />
          <NumberField
            label={t('editor.maxAmount')}
            step={0.01}
            placeholder="∞"
            invalid={trigger.maxAmount !== null && trigger.maxAmount < trigger.minAmount}
            value={trigger.maxAmount}
            normalize={maxCents}
            onChange={(v) => onChange({ ...trigger, maxAmount: maxCents(v) })}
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
            normalize={atLeastOne}
            onChange={(v) => onChange({ ...trigger, minBits: atLeastOne(v) })}
          />
          <NumberField
            label={t('editor.maxBits')}
            min={1}
            placeholder="∞"
            invalid={trigger.maxBits !== null && trigger.maxBits < trigger.minBits}
            value={trigger.maxBits}
            normalize={noLimit}
            onChange={(v) => onChange({ ...trigger, maxBits: noLimit(v) })}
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
          normalize={atLeastOne}
          onChange={(v) => onChange({ ...trigger, minViewers: atLeastOne(v) })}
        />
      );
    default:
      return noFieldsFor(trigger);
  }
}

// Reached by no kind the records name: a kind added there leaves `trigger` a kind of its own
// here, which the strict type check refuses until the switch gives it its fields.
/** @param {never} trigger @returns {null} */
function noFieldsFor(trigger) {
  void trigger;
  return null;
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
        <Button variant="ghost" size="sm" onClick={onCancel}>
          {t('common.cancel')}
        </Button>
      </div>
    );
  }
  return (
    <Button variant="sky" size="sm" onClick={onBind}>
      {'＋ '}
      {t('editor.bindNext')}
    </Button>
  );
}

/**
 * @param {{
 *   triggers: Trigger[] | undefined, invalid: ReadonlyArray<unknown>, onChange: (triggers: Trigger[]) => void,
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
