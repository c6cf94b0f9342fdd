// The editor's OBS actions: the list, and each action's scene, source or filter picked from what
// OBS has (typed in when OBS cannot be asked).
import { useState } from 'react';
import { useTranslate } from '../i18n/index.js';
import { useCommand } from '../app/commands.js';
import { reads } from '../app/reads.js';
import { Icon } from '../design/Icon.jsx';
import { Field, SegmentedControl } from '../design/FormControls.jsx';
import { Button } from '../design/Button.jsx';
import { AddMenu, EntryList } from './EntryList.jsx';
import { ObsActionTypes, filterSources, newObsAction } from './card-rules.js';

/**
 * @typedef {import('../app/records.js').ObsAction} ObsAction
 * @typedef {import('./card-rules.js').ObsTargets} ObsTargets
 */

// Without the names of OBS (`options` null) a free text field.
/** @param {{ label: string, value: string | undefined, options: string[] | null, onChange: (name: string) => void }} props */
export function ObsTargetPicker({ label, value, options, onChange }) {
  const t = useTranslate();
  if (!options) {
    return (
      <Field label={label}>
        <input className="input" aria-label={label} value={value ?? ''} onChange={(e) => onChange(e.target.value)} />
      </Field>
    );
  }
  const v = value ?? '';
  // A name OBS does not list now (renamed or removed in OBS since it was chosen) stays chosen,
  // marked, so the streamer sees why its action fails.
  const gone = v !== '' && !options.includes(v);
  return (
    <Field label={label} hint={gone ? t('editor.obs.gone') : undefined}>
      <select
        className="select"
        aria-label={label}
        value={v}
        aria-invalid={v === '' || gone || undefined}
        onChange={(e) => onChange(e.target.value)}
      >
        <option value="" disabled>
          {t('editor.obs.pick')}
        </option>
        {gone && <option value={v}>{v}</option>}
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

const obsErrorText = (/** @type {import('./card-rules.js').Translate} */ t, /** @type {unknown} */ e) => {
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
          {/* The reason is a sentence of its own, beside the line rather than inside it. */}
          <span>
            {t('editor.obs.error')} <span className="muted">{error}</span>
          </span>
          <Button variant="ghost" size="sm" icon="replay" onClick={read.reload}>
            {t('editor.obs.retry')}
          </Button>
        </div>
      )}
    </div>
  );
}
