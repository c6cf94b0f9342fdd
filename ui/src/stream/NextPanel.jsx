// Before going live: the setup to apply, its title, and the start.
import { useState } from 'react';
import { Field } from '../design/widgets.jsx';
import { Button } from '../design/Button.jsx';
import { useResetOn } from '../shared/hooks.js';

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('../app/records.js').Settings} Settings */
/** @typedef {import('../app/records.js').StreamPreset} StreamPreset */
/** @typedef {import('../app/records.js').LiveStatus} LiveStatus */

/**
 * @param {{ t: Translator, settings: Settings, selected: StreamPreset | null, busy: boolean, autoStart: boolean, player: boolean,
 *   online: boolean, live: LiveStatus | null, status: { upgradeRequired: boolean } | null, onChoose: (preset: StreamPreset) => void,
 *   onTitle: (title: string) => void, onStart: (title: string) => void, onDialog: (kind: 'new' | 'edit' | 'duplicate') => void }} props
 */
export function NextPanel({
  t,
  settings,
  selected,
  busy,
  autoStart,
  player,
  online,
  live,
  status,
  onChoose,
  onTitle,
  onStart,
  onDialog,
}) {
  const [title, setTitle] = useState(selected?.title ?? '');
  useResetOn(`${selected?.id}\u0000${selected?.title ?? ''}`, () => setTitle(selected?.title ?? ''));
  const presets = settings.streamPresets || [];
  const upgrade = Boolean(status?.upgradeRequired || live?.upgradeRequired);
  const noSetup = !selected;
  return (
    <section className="panel stream-control">
      <h2 className="panel-title">{t('stream.next')}</h2>
      <div className="row">
        <Field label={t('stream.preset')}>
          <select
            className="input"
            value={selected?.id ?? ''}
            disabled={busy}
            onChange={(e) => {
              const p = presets.find((x) => x.id === e.target.value);
              if (p && p.id !== selected?.id) onChoose(p);
            }}
          >
            {presets.map((p) => (
              <option key={p.id} value={p.id}>
                {p.name}
              </option>
            ))}
          </select>
        </Field>
        {
          /** @type {const} */ (['new', 'edit', 'duplicate']).map((k) => (
            <Button key={k} variant="ghost" size="sm" disabled={busy || noSetup} onClick={() => onDialog(k)}>
              {t(`stream.${k}`)}
            </Button>
          ))
        }
      </div>
      <Field label={t('stream.title')}>
        <input
          className="input"
          maxLength={80}
          value={title}
          onChange={(e) => setTitle(e.target.value)}
          onBlur={() => selected && title !== (selected.title ?? '') && onTitle(title)}
        />
      </Field>
      {selected && (
        <div className="row stream-chips">
          <span className="chip">
            {selected.items == null ? t('stream.all') : `${t('stream.sale')}: ${selected.items.length}`}
          </span>
          {selected.goal && <span className="chip">{selected.goal.title}</span>}
          {selected.moderation && (
            <span className="chip">{`${t('stream.moderation')}: ${t(`tips.level.${selected.moderation}`)}`}</span>
          )}
          {selected.approveMessages === true && <span className="chip">{t('stream.messages')}</span>}
        </div>
      )}
      {autoStart && <p className="muted">{t('stream.auto')}</p>}
      <Button
        variant={autoStart ? undefined : 'yellow'}
        busy={busy}
        disabled={busy || noSetup || !player || upgrade}
        onClick={() => onStart(title)}
      >
        {busy ? '…' : autoStart ? t('stream.manual') : t('live.session.start')}
      </Button>
      {!online && <p className="muted">{t('live.error.offline')}</p>}
    </section>
  );
}
