// Before going live: the setup to apply, its title, and the start.
import { useId, useState } from 'react';
import { Field } from '../design/FormControls.jsx';
import { BusyText } from '../design/KeptWords.jsx';
import { Button } from '../design/Button.jsx';
import { useResetOn } from '../shared/hooks.js';
import { openExternal } from '../app/bridge.js';

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('../app/records.js').Settings} Settings */
/** @typedef {import('../app/records.js').StreamPreset} StreamPreset */
/** @typedef {import('../app/records.js').LiveStatus} LiveStatus */

/**
 * @typedef {'upgrade' | 'offline' | 'noSetup' | 'player' | null} StartBlock
 * @typedef {{ setupId: string, names: string[], ids: string[] }} SaleCheck entries on sale that
 *   going live with the setup would take off the menu
 */

/**
 * Why the start button is off, first cause first; null when it is on (or only busy).
 * @param {{ upgrade: boolean, online: boolean, noSetup: boolean, player: boolean }} state
 * @returns {StartBlock}
 */
export function startBlock({ upgrade, online, noSetup, player }) {
  if (upgrade) return 'upgrade';
  if (!online) return 'offline';
  if (noSetup) return 'noSetup';
  if (!player) return 'player';
  return null;
}

/**
 * @param {{ t: Translator, settings: Settings, selected: StreamPreset | null, busy: boolean, autoStart: boolean, player: boolean,
 *   online: boolean, live: LiveStatus | null, status: { upgradeRequired: boolean } | null, onChoose: (preset: StreamPreset) => void,
 *   saleCheck: SaleCheck | null,
 *   onTitle: (title: string) => void, onStart: (title: string, answer?: 'take' | 'add') => void,
 *   onDialog: (kind: 'new' | 'edit' | 'duplicate') => void,
 *   onNewSetup: () => void, onPlayHere: () => void }} props
 * `onNewSetup` opens the dialog on a setup of its own when there is none; `onPlayHere` makes this
 * computer the one that plays the tips.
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
  saleCheck,
  onTitle,
  onStart,
  onDialog,
  onNewSetup,
  onPlayHere,
}) {
  const whyId = useId();
  const [title, setTitle] = useState(selected?.title ?? '');
  useResetOn(`${selected?.id}\u0000${selected?.title ?? ''}`, () => setTitle(selected?.title ?? ''));
  const presets = settings.streamPresets || [];
  const upgrade = Boolean(status?.upgradeRequired || live?.upgradeRequired);
  const noSetup = !selected;
  const downloadUrl = live?.upgradeRequired?.url || '';
  const block = startBlock({ upgrade, online, noSetup, player });
  return (
    <section className="panel stream-control">
      <h2 className="panel-title" tabIndex={-1} data-landing>
        {t('stream.next')}
      </h2>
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
            {/* What the setup puts on sale, which is not what is on sale now. */}
            {selected.items == null ? t('stream.all') : t('stream.saleInSetup', { n: selected.items.length })}
          </span>
          {selected.goal && <span className="chip">{selected.goal.title}</span>}
          {selected.moderation && (
            <span className="chip">{`${t('stream.moderation')}: ${t(`tips.level.${selected.moderation}`)}`}</span>
          )}
          {selected.approveMessages === true && <span className="chip">{t('stream.messages')}</span>}
        </div>
      )}
      {autoStart && <p className="muted">{t('stream.auto')}</p>}
      {saleCheck && selected && (
        <div className="row alert-row stream-sale-check" role="alert">
          <span className="grow">
            {saleCheck.names.length === 1
              ? t('stream.offSaleOne', { name: saleCheck.names[0], setup: selected.name })
              : t('stream.offSaleMany', { names: saleCheck.names.join(', '), setup: selected.name })}
          </span>
          <Button size="sm" disabled={busy} onClick={() => onStart(title, 'take')}>
            {t('stream.offSaleTake')}
          </Button>
          <Button size="sm" variant="yellow" disabled={busy} onClick={() => onStart(title, 'add')}>
            {t('stream.offSaleAdd')}
          </Button>
        </div>
      )}
      <div className="row">
        <Button
          variant={autoStart ? undefined : 'yellow'}
          busy={busy}
          disabled={busy || block !== null}
          aria-describedby={block ? whyId : undefined}
          onClick={() => onStart(title)}
        >
          <BusyText busy={busy} idle={autoStart ? t('stream.manual') : t('live.session.start')} />
        </Button>
        {block && (
          <>
            <span id={whyId} className="muted" role="status">
              {block === 'upgrade'
                ? t('release.banner')
                : block === 'offline'
                  ? t('live.error.offline')
                  : block === 'noSetup'
                    ? t('stream.why.noSetup')
                    : t('stream.why.player')}
            </span>
            {block === 'upgrade' && downloadUrl && (
              <Button size="sm" icon="external" onClick={() => openExternal(downloadUrl).catch(() => {})}>
                {t('tips.update.download')}
              </Button>
            )}
            {block === 'noSetup' && (
              <Button size="sm" disabled={busy} onClick={onNewSetup}>
                {t('stream.new')}
              </Button>
            )}
            {block === 'player' && (
              <Button size="sm" disabled={busy} onClick={onPlayHere}>
                {t('tips.playerToggle')}
              </Button>
            )}
          </>
        )}
      </div>
    </section>
  );
}
