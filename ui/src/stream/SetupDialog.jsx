// A stream setup made or changed: its name, title, entries on sale, moderation, messages and goal.
import { useId, useState } from 'react';
import { Field, Toggle } from '../design/FormControls.jsx';
import { BusyText } from '../design/KeptWords.jsx';
import { Modal } from '../design/Modal.jsx';
import { Button } from '../design/Button.jsx';
import { MoneyInput, amountExample } from '../design/MoneyInput.jsx';
import { saleEntries } from './stream-records.js';

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('../app/records.js').Settings} Settings */
/** @typedef {import('../app/records.js').StreamPreset} StreamPreset */
/** @typedef {import('../app/records.js').StreamerRecord} StreamerRecord */

const LEVELS = /** @type {const} */ (['off', 'low', 'medium', 'high']);

/**
 * @param {{ t: Translator, draft: StreamPreset, setDraft: (update: (draft: StreamPreset) => StreamPreset) => void, busy: boolean,
 *   streamer: StreamerRecord, settings: Settings, onClose: () => void, onSave: () => void, onDelete: () => void }} props
 */
export function SetupDialog({ t, draft, setDraft, busy, streamer, settings, onClose, onSave, onDelete }) {
  const code = String(streamer?.connect?.currency || 'eur');
  const locale = settings.language;
  const [unreadable, setUnreadable] = useState(false);
  const saved = (settings.streamPresets || []).some((p) => p.id === draft.id);
  // A stream always has a setup to go live with: the last one stays.
  const onlyOne = (settings.streamPresets || []).length < 2;
  const whyId = useId();
  const set = (/** @type {Partial<StreamPreset>} */ patch) => setDraft((d) => ({ ...d, ...patch }));
  const goal = streamer?.settings?.widgets?.goal;
  const choice = (/** @type {string | boolean | null | undefined} */ v) => (v == null ? '' : String(v));
  const { items: picked, goal: draftGoal } = draft;
  // A goal needs an amount of at least one minor unit; an empty or unreadable field has none.
  const badGoal = draftGoal != null && !(draftGoal.amount >= 1);
  return (
    <Modal
      title={t('stream.preset')}
      onClose={onClose}
      onSubmit={onSave}
      dismissable={false}
      closeText={t('stream.close')}
      footer={
        <>
          {saved && (
            <>
              <Button
                variant="ghost"
                disabled={busy || onlyOne}
                aria-describedby={onlyOne ? whyId : undefined}
                onClick={onDelete}
              >
                {t('stream.delete')}
              </Button>
              {onlyOne && (
                <span id={whyId} className="muted small">
                  {t('stream.why.onlySetup')}
                </span>
              )}
            </>
          )}
          <Button type="submit" variant="yellow" disabled={busy || !draft.name.trim() || badGoal}>
            <BusyText busy={busy} idle={t('stream.save')} />
          </Button>
        </>
      }
    >
      <Field label={t('stream.name')}>
        <input
          className="input"
          required
          autoFocus
          maxLength={40}
          value={draft.name}
          onChange={(e) => set({ name: e.target.value })}
        />
      </Field>
      <Field label={t('stream.title')}>
        <input
          className="input"
          maxLength={80}
          value={draft.title ?? ''}
          onChange={(e) => set({ title: e.target.value })}
        />
      </Field>
      <Toggle checked={picked == null} label={t('stream.all')} onChange={(on) => set({ items: on ? null : [] })} />
      {picked != null &&
        saleEntries(streamer).map((it) => (
          <Toggle
            key={it.id}
            checked={picked.includes(it.id)}
            label={it.name}
            onChange={(on) => set({ items: on ? [...picked, it.id] : picked.filter((x) => x !== it.id) })}
          />
        ))}
      <Field label={t('stream.moderation')}>
        <select
          className="input"
          value={choice(draft.moderation)}
          onChange={(e) => set({ moderation: /** @type {StreamPreset['moderation']} */ (e.target.value || null) })}
        >
          <option value="">{t('stream.unchanged')}</option>
          {LEVELS.map((l) => (
            <option key={l} value={l}>
              {t(`tips.level.${l}`)}
            </option>
          ))}
        </select>
      </Field>
      <Field label={t('stream.messages')}>
        <select
          className="input"
          value={choice(draft.approveMessages)}
          onChange={(e) => set({ approveMessages: e.target.value === '' ? null : e.target.value === 'true' })}
        >
          <option value="">{t('stream.unchanged')}</option>
          <option value="true">{t('tips.mod.hold')}</option>
          <option value="false">{t('tips.mod.auto')}</option>
        </select>
      </Field>
      <Toggle
        checked={draftGoal != null}
        label={t('stream.goal')}
        onChange={(on) => set({ goal: on ? { title: goal?.title ?? '', amount: goal?.target ?? 10000 } : null })}
      />
      {draftGoal && (
        <>
          <Field label={t('stream.goal')}>
            <input
              className="input"
              required
              maxLength={40}
              value={draftGoal.title}
              onChange={(e) => set({ goal: { ...draftGoal, title: e.target.value } })}
            />
          </Field>
          <Field
            label={t('tips.widgets.target', { currency: code.toUpperCase() })}
            hint={unreadable ? t('tips.priceUnreadable', { example: amountExample(code, locale) }) : undefined}
          >
            <MoneyInput
              label={t('tips.widgets.target', { currency: code.toUpperCase() })}
              value={draftGoal.amount}
              currency={code}
              locale={locale}
              invalid={badGoal}
              onChange={(amount, notAmount) => {
                setUnreadable(notAmount);
                set({ goal: { ...draftGoal, amount } });
              }}
            />
          </Field>
        </>
      )}
    </Modal>
  );
}
