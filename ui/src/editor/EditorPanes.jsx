// The parts of the card editor's dialog: its head, the files waiting for Save, the delete
// confirmation and the two panes after the main one. The dialog owns the draft and the busy state.
import { useRef, useState } from 'react';
import { api } from '../app/bridge.js';
import { useActions, useLive, useServerAddress, useSettings, useStreamer } from '../app/provider.jsx';
import { Confirms } from '../i18n/confirms.js';
import { useTranslate } from '../i18n/index.js';
import { Icon } from '../design/Icon.jsx';
import { FailureLine } from '../design/FailureLine.jsx';
import { tipPageLoadLine } from '../app/service-failures.js';
import { Field } from '../design/FormControls.jsx';
import { CopyField } from '../design/CopyField.jsx';
import { HotkeyInput } from '../design/HotkeyInput.jsx';
import { Button } from '../design/Button.jsx';
import { useInlineConfirm } from '../design/inline-confirm.js';
import { EditorRow, NumberField } from './EditorFields.jsx';
import { TimingRows } from './MediaSections.jsx';
import { PlacementSection } from './PlacementSection.jsx';
import { CaptionStyleRow } from './CaptionSection.jsx';
import { ObsActionList } from './ObsActionsSection.jsx';
import { RightsField } from './RightsSection.jsx';
import { TipPriceSection } from './TipPriceSection.jsx';
import { TriggerList } from './TriggersSection.jsx';
import { Colors, fileName, firstChars, parseTags, wholeNumber } from './card-rules.js';

// A cooldown is whole seconds; an empty field means none.
const wholeSecs = wholeNumber(0, 0);

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {(part: Partial<Item>) => void} ChangeDraft merges a part into the draft
 * @typedef {{ draft: Item, change: ChangeDraft }} DraftProps
 */

/** @type {Record<import('../app/records.js').CardColor, string>} */
const SWATCH = {
  yellow: 'var(--yellow)',
  pink: 'var(--pink)',
  sky: 'var(--sky)',
  tan: 'var(--tan)',
  orange: 'var(--orange)',
  mint: 'var(--mint)',
};

// The colour a key moves to from `color` in the swatch group (arrows wrap, Home and End go to
// the ends); null for a key the group leaves alone.
/** @param {string | null | undefined} color @param {string} key */
export function swatchAfterKey(color, key) {
  const at = Math.max(0, Colors.indexOf(/** @type {import('../app/records.js').CardColor} */ (color)));
  const to =
    key === 'ArrowRight' || key === 'ArrowDown'
      ? at + 1
      : key === 'ArrowLeft' || key === 'ArrowUp'
        ? at - 1
        : key === 'Home'
          ? 0
          : key === 'End'
            ? Colors.length - 1
            : null;
  return to === null ? null : Colors[(to + Colors.length) % Colors.length];
}

/** @param {DraftProps & { onEnter: () => void }} props Enter in the name saves, as in any dialog's one-line field. */
export function EditorHead({ draft, change, onEnter }) {
  const t = useTranslate();
  const dots = useRef(/** @type {HTMLDivElement | null} */ (null));
  // One Tab stop for the colours, as for any radio group: the chosen one (or the first), and
  // the arrows choose among them.
  const tabStop = Colors.includes(/** @type {import('../app/records.js').CardColor} */ (draft.color))
    ? draft.color
    : Colors[0];
  /** @param {import('react').KeyboardEvent<HTMLDivElement>} e */
  const moveByKey = (e) => {
    const next = swatchAfterKey(draft.color, e.key);
    if (!next) return;
    e.preventDefault();
    change({ color: next });
    /** @type {HTMLElement | null | undefined} */ (dots.current?.querySelector(`[data-color="${next}"]`))?.focus();
  };
  return (
    <div className="editor-head">
      <input
        className="input editor-emoji-big"
        aria-label={t('editor.emoji')}
        title={t('editor.emoji')}
        maxLength={4}
        value={draft.emoji ?? ''}
        onChange={(e) => change({ emoji: firstChars(e.target.value, 4) })}
      />
      <input
        className="input editor-name"
        aria-label={t('editor.name')}
        placeholder={t('editor.name')}
        maxLength={500}
        value={draft.name ?? ''}
        onChange={(e) => change({ name: e.target.value })}
        onKeyDown={(e) => {
          // (Enter that ends an input method's composition is the composition's own)
          if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
            e.preventDefault();
            onEnter();
          }
        }}
      />
      <div className="editor-dots" role="radiogroup" aria-label={t('editor.color')} ref={dots} onKeyDown={moveByKey}>
        {Colors.map((c) => (
          <button
            key={c}
            type="button"
            role="radio"
            className="editor-swatch"
            data-color={c}
            tabIndex={c === tabStop ? 0 : -1}
            aria-checked={draft.color === c}
            aria-label={t(`editor.color.${c}`)}
            title={t(`editor.color.${c}`)}
            style={{ background: SWATCH[c] }}
            onClick={() => change({ color: c })}
          />
        ))}
      </div>
      <Button
        square
        className="editor-fav"
        aria-pressed={Boolean(draft.favorite)}
        aria-label={t('editor.favorite')}
        onClick={() => change({ favorite: !draft.favorite })}
      >
        <Icon name={draft.favorite ? 'star' : 'starOff'} />
      </Button>
    </div>
  );
}

// The files waiting for Save sit beside the tab strip, in room that is there while none waits and
// no taller than the strip: picking a file moves nothing (the tabs stay where the pointer left them).
/** @param {{ pending: import('./card-rules.js').PendingFile[], busy: boolean, onCancel: (file: import('./card-rules.js').PendingFile) => void }} props */
export function PendingFiles({ pending, busy, onCancel }) {
  const t = useTranslate();
  return (
    <div className="editor-pending-slot">
      {pending.map((f) => (
        <div key={f.kind} className="editor-pending" role="status">
          <span className="small editor-pending__text" title={fileName(f.path)}>
            {t('editor.pendingFile', { name: fileName(f.path) })}
          </span>
          <Button variant="ghost" size="sm" disabled={busy} onClick={() => onCancel(f)}>
            {t('common.cancel')}
          </Button>
        </div>
      ))}
    </div>
  );
}

/** @param {{ onYes: () => void }} props */
export function DeleteControl({ onYes }) {
  const t = useTranslate();
  const [asking, setAsking] = useState(false);
  const { ask, safe, onKeyDown } = useInlineConfirm(asking, () => setAsking(false));
  if (!asking) {
    return (
      <Button ref={ask} variant="danger" onClick={() => setAsking(true)}>
        {t(Confirms.cardDelete.action)}
      </Button>
    );
  }
  return (
    <div className="row" role="group" aria-label={t(Confirms.cardDelete.ask)} onKeyDown={onKeyDown}>
      <span className="editor-confirm">{t(Confirms.cardDelete.ask)}</span>
      <Button variant="danger" size="sm" onClick={onYes}>
        {t(Confirms.cardDelete.yes)}
      </Button>
      <Button ref={safe} size="sm" onClick={() => setAsking(false)}>
        {t('editor.no')}
      </Button>
    </div>
  );
}

/** @param {{ tags: string[] | undefined, onChange: (tags: string[]) => void }} props */
function TagsField({ tags, onChange }) {
  const t = useTranslate();
  const [text, setText] = useState((tags || []).join(', '));
  return (
    <Field label={t('editor.tags')} hint={t('editor.tagsHint')}>
      <input
        className="input"
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          onChange(parseTags(e.target.value));
        }}
        onBlur={() => setText((tags || []).join(', '))}
      />
    </Field>
  );
}

/**
 * @param {DraftProps & {
 *   checks: import('./card-rules.js').DraftChecks, tip: import('./card-rules.js').TipSettings, setTip: (next: import('./card-rules.js').TipSettings) => void,
 *   floor: number, currency: string, tipInvalid: boolean, binding: boolean, bindAfter: boolean, setBindAfter: (on: boolean) => void,
 *   busy: boolean, openedId: string, inLibrary: boolean,
 * }} props `floor` and the tip price in the currency's minor units; `binding`: the back end waits for a redemption to bind to this card
 */
export function TriggerPane({
  draft,
  change,
  checks,
  tip,
  setTip,
  floor,
  currency,
  tipInvalid,
  binding,
  bindAfter,
  setBindAfter,
  busy,
  openedId,
  inLibrary,
}) {
  const t = useTranslate();
  const status = useServerAddress();
  const { signedIn } = useLive();
  const settings = useSettings();
  const { streamerError } = useStreamer();
  const { refreshStreamer, guard } = useActions();
  return (
    <>
      {streamerError && (
        <FailureLine {...tipPageLoadLine(t, streamerError)} className="form-error" role="alert">
          <Button size="sm" onClick={() => refreshStreamer()}>
            {t('editor.obs.retry')}
          </Button>
        </FailureLine>
      )}
      {/* Without the tip service on this computer a price could never be set; with the tips
          preview off a sale would show nowhere else. */}
      {signedIn && settings?.tipsEnabled && (
        <EditorRow label={t('editor.truneTip')}>
          <TipPriceSection
            on={tip.on}
            price={tip.price}
            tts={tip.tts}
            floor={floor}
            currency={currency}
            invalid={tipInvalid}
            onChange={setTip}
          />
        </EditorRow>
      )}
      <EditorRow label={t('editor.hotkey')}>
        <HotkeyInput
          label={t('editor.hotkey')}
          hideLabel
          value={draft.hotkey ?? null}
          onChange={(hotkey) => change({ hotkey })}
        />
      </EditorRow>
      <EditorRow label={t('editor.triggers')}>
        <TriggerList
          triggers={draft.triggers}
          invalid={checks.triggers}
          onChange={(triggers) => change({ triggers })}
          binding={binding}
          onBind={() => setBindAfter(true)}
          onCancelBind={() => guard(() => api.bindNextRedemption(null))}
        />
        {bindAfter && (
          <div className="row" role="status">
            <span className="small">{t('editor.bindAfterSave')}</span>
            <Button variant="ghost" size="sm" disabled={busy} onClick={() => setBindAfter(false)}>
              {t('common.cancel')}
            </Button>
          </div>
        )}
        {checks.triggers.includes('empty') && <p className="field-hint editor-error">{t('editor.triggerInvalid')}</p>}
        {checks.triggers.includes('range') && <p className="field-hint editor-error">{t('editor.triggerRange')}</p>}
      </EditorRow>
      <EditorRow label={t('editor.cooldowns')}>
        <div className="row">
          <NumberField
            label={t('editor.cooldown')}
            value={draft.cooldownSecs ?? 0}
            normalize={wholeSecs}
            onChange={(v) => change({ cooldownSecs: wholeSecs(v) })}
          />
          <NumberField
            label={t('editor.userCooldown')}
            value={draft.userCooldownSecs ?? 0}
            normalize={wholeSecs}
            onChange={(v) => change({ userCooldownSecs: wholeSecs(v) })}
          />
        </div>
      </EditorRow>
      {status?.serverBase && inLibrary && (
        <EditorRow label={t('editor.streamDeck')}>
          <CopyField
            label={t('editor.streamDeck')}
            value={`${status.serverBase}/api/play/${encodeURIComponent(openedId)}`}
          />
          <p className="field-hint">{t('editor.streamDeckHint')}</p>
        </EditorRow>
      )}
    </>
  );
}

/**
 * @param {DraftProps & { checks: import('./card-rules.js').DraftChecks, obsShown: boolean, obsKept: boolean, active: boolean }} props
 * `active`: the pane is shown; `obsKept`: the card came with OBS actions although the streaming app is not OBS
 */
export function AdvancedPane({ draft, change, checks, obsShown, obsKept, active }) {
  const t = useTranslate();
  const visual = draft.visual;
  const placement = visual && !(visual.source?.type === 'preset' && visual.source.preset !== 'bigText');
  return (
    <>
      <TimingRows draft={draft} change={change} />
      {placement && <PlacementSection draft={draft} visual={visual} onChange={(v) => change({ visual: v })} />}
      <CaptionStyleRow draft={draft} change={change} />
      {(obsShown || obsKept) && (
        <EditorRow label={t('editor.obs')}>
          <ObsActionList
            actions={draft.obsActions}
            invalid={checks.obs}
            active={active}
            obsApp={obsShown}
            onChange={(obsActions) => change({ obsActions })}
          />
        </EditorRow>
      )}
      <EditorRow label={t('editor.card')}>
        <div className="editor-inline editor-inline--wide">
          <TagsField tags={draft.tags} onChange={(tags) => change({ tags })} />
          <RightsField draft={draft} change={change} />
        </div>
      </EditorRow>
    </>
  );
}
