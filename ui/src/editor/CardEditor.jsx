// The dialog that creates or changes one card: it edits a local draft and touches nothing until
// Save, which validates, saves, attaches picked files, brings the tip-menu entry in line and,
// when asked, starts binding the next channel-points redemption.
import { useEffect, useRef, useState } from 'react';
import { api, dialogOpen } from '../app/bridge.js';
import { useApp } from '../app/provider.jsx';
import { Icon } from '../design/Icon.jsx';
import { Modal } from '../design/Modal.jsx';
import { CopyField, Field, SegmentedControl } from '../design/widgets.jsx';
import { useMenuPatcher } from '../app/menu-patcher.js';
import { cardMenuEntry, menuCurrency, menuEntryOf, menuPriceFloor } from '../shared/card-menu.js';
import { toApiError } from '../shared/api-error.js';
import { formatMoney } from '../shared/money.js';
import { cardThumbSource, makeThumbnail } from '../app/thumbs.js';
import { EditorRow, NumberField } from './fields.jsx';
import { HotkeyInput } from '../design/HotkeyInput.jsx';
import { SoundSection, TimingRows, VisualSection } from './MediaSections.jsx';
import { PlacementSection } from './PlacementSection.jsx';
import { CaptionSection, CaptionStyleRow, ObsActionList, RightsField, SpeechSection, TipPriceSection, TriggerList } from './sections.jsx';
import { Colors, PickerFilters, TabOrder, fileName, firstChars, nextTipSettings, parseTags, tabErrors, validateDraft, withPending } from './logic.js';
import './editor.css';

const SWATCH = { yellow: 'var(--yellow)', pink: 'var(--pink)', sky: 'var(--sky)', tan: 'var(--tan)', orange: 'var(--orange)', mint: 'var(--mint)' };

const rewardIds = (card) => (card?.triggers || []).filter((tr) => tr.type === 'channelPoints').map((tr) => tr.rewardId);

function TagsField({ tags, onChange }) {
  const { t } = useApp();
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

function DeleteControl({ onYes }) {
  const { t } = useApp();
  const [asking, setAsking] = useState(false);
  const no = useRef(null);
  useEffect(() => {
    if (asking) no.current?.focus();
  }, [asking]);
  if (!asking) {
    return (
      <button type="button" className="btn btn--danger" onClick={() => setAsking(true)}>
        {t('common.delete')}
      </button>
    );
  }
  return (
    <div className="row" role="group" aria-label={t('editor.confirmDelete')}>
      <span className="editor-confirm">{t('editor.confirmDelete')}</span>
      <button type="button" className="btn btn--sm btn--danger" onClick={onYes}>
        {t('editor.yes')}
      </button>
      <button ref={no} type="button" className="btn btn--sm" onClick={() => setAsking(false)}>
        {t('editor.no')}
      </button>
    </div>
  );
}

// The tip settings start from the card's menu entry and fall back to it whenever the entry changes.
function useTipSettings(streamer, cardId) {
  const entry = cardId ? menuEntryOf(streamer, cardId) : undefined;
  const fromEntry = { on: Boolean(entry) && entry.enabled !== false, price: entry?.price ?? 0, tts: entry?.tts ?? false };
  const [local, setLocal] = useState(null);
  const key = JSON.stringify([entry?.enabled, entry?.price, entry?.tts]);
  useEffect(() => setLocal(null), [key]);
  return [local || fromEntry, setLocal, entry];
}

export function CardEditor({ item, onClose }) {
  const app = useApp();
  const { t, items, status, settings, streamer, streamerError, refreshStreamer, saveItem, deleteItems, addItems, guard, notify, playDraft } = app;
  const { apply, addThumbs } = useMenuPatcher();
  const [draft, setDraft] = useState(item);
  const [pending, setPending] = useState([]);
  const [bindAfter, setBindAfter] = useState(false);
  const [busy, setBusy] = useState(false);
  const [tab, setTab] = useState('main');
  const [shownFile, setShownFile] = useState(false);
  const openedId = item.id;
  const [tip, setTipLocal] = useTipSettings(streamer, openedId);
  const known = useRef(new Set(rewardIds(item)));
  const live = useRef({});
  live.current = { draft, pending, items, tip, streamer, status };

  const stored = draft.id ? items.find((c) => c.id === draft.id) : undefined;
  const obsShown = settings?.streamApp === 'obs';
  const currency = streamer ? menuCurrency(streamer) : '';
  const floor = streamer ? menuPriceFloor(streamer) : 0;
  const tipInvalid = Boolean(streamer) && tip.on && !(tip.price >= floor);
  const checks = validateDraft(draft, obsShown);
  const errors = tabErrors(checks, tipInvalid);
  const binding = Boolean(draft.id) && status?.bindingRedemptionFor === draft.id;

  // Rewards bound by the back end while the editor is open join the draft once.
  useEffect(() => {
    const fresh = (stored?.triggers || []).filter((tr) => tr.type === 'channelPoints' && !known.current.has(tr.rewardId));
    if (!fresh.length) return;
    fresh.forEach((tr) => known.current.add(tr.rewardId));
    setDraft((d) => ({ ...d, triggers: [...(d.triggers || []), ...fresh] }));
  }, [stored]);

  const change = (part) => {
    setDraft((d) => ({ ...d, ...part }));
    if ('sound' in part && part.sound === null) setPending((list) => list.filter((f) => f.kind !== 'audio'));
    if ('visual' in part && part.visual === null) setPending((list) => list.filter((f) => f.kind !== 'media'));
  };

  const step = async (run) => {
    setBusy(true);
    try {
      return await run();
    } finally {
      setBusy(false);
    }
  };

  const pick = (kind) =>
    step(async () => {
      const filter = PickerFilters[kind];
      const path = await guard(() => dialogOpen({ multiple: false, directory: false, filters: [{ name: t(filter.key), extensions: filter.extensions }] }));
      if (typeof path === 'string' && path) setPending((list) => withPending(list, { kind, path }));
    });

  const setTip = (next) => setTipLocal(nextTipSettings(next, currency, floor));

  const testOnStream = () =>
    step(async () => {
      if (live.current.pending.length) return notify(t('editor.saveBeforePreview'), 'info');
      const e = tabErrors(validateDraft(live.current.draft, obsShown), false);
      if (e.main || e.trigger || e.advanced) return notify(t('editor.fixErrors'), 'error');
      return playDraft(live.current.draft);
    });

  const listen = () =>
    step(async () => {
      if (live.current.pending.length) return notify(t('editor.saveBeforePreview'), 'info');
      if (validateDraft(live.current.draft, obsShown).trim) return notify(t('editor.fixErrors'), 'error');
      return guard(() => api.previewDraft(live.current.draft));
    });

  // The tip-menu operations that bring the card's entry in line with the tip settings.
  const tipMenuOpsFor = async (card, before) => {
    const { streamer: st, tip: tp, status: stat } = live.current;
    const cur = menuCurrency(st);
    if (!st || !cur) return [];
    const entry = menuEntryOf(st, card.id);
    if (!entry) return tp.on ? [{ op: 'upsert', item: { ...cardMenuEntry(card, tp.price), tts: tp.tts } }] : [];
    const set = {};
    if ((entry.enabled !== false) !== tp.on) set.enabled = tp.on;
    if (tp.on && entry.price !== tp.price) set.price = tp.price;
    if ((entry.tts ?? false) !== tp.tts) set.tts = tp.tts;
    const name = firstChars(card.name ?? '', 40);
    if (entry.name !== name) set.name = name;
    const emoji = card.emoji || null;
    if ((entry.emoji ?? null) !== emoji) set.emoji = emoji;
    const same = (a, b) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
    if (!same(card.visual, before?.visual) || !same(card.sound, before?.sound) || card.emoji !== before?.emoji) {
      const src = cardThumbSource(card, stat);
      set.thumb = src ? await makeThumbnail(src.url, src.kind) : null;
    }
    return Object.keys(set).length ? [{ op: 'patch', id: card.id, set }] : [];
  };

  const save = () =>
    step(async () => {
      const current = live.current.draft;
      const e = tabErrors(validateDraft(current, obsShown), tipInvalid);
      if (e.main || e.trigger || e.advanced) {
        notify(t('editor.fixErrors'), 'error');
        if (!e[tab]) setTab(TabOrder.find((k) => e[k]));
        return;
      }
      const before = current.id ? live.current.items.find((c) => c.id === current.id) : undefined;
      let card;
      if (before && JSON.stringify(before) === JSON.stringify(current)) card = before;
      else {
        try {
          card = await saveItem(current);
        } catch {
          return;
        }
        rewardIds(card).forEach((id) => known.current.add(id));
        setDraft(card);
      }
      for (const file of [...live.current.pending]) {
        const answer = await guard(() => api.attachFile(card.id, file.path));
        if (!answer) return;
        card = answer;
        setDraft(answer);
        addItems([answer]);
        setPending((list) => list.filter((f) => f !== file));
      }
      const ops = await tipMenuOpsFor(card, before);
      if (ops.length) {
        try {
          await apply(ops);
        } catch (failure) {
          const f = toApiError(failure);
          const st = live.current.streamer;
          notify(
            f.code === 'bad_price'
              ? t('tips.priceTooLow', { amount: formatMoney(menuPriceFloor(st), menuCurrency(st), settings?.language) })
              : t('common.error', { msg: f.message || f.code }),
            'error',
          );
          return;
        }
        if (ops[0].op === 'upsert') addThumbs([card]);
      }
      if (bindAfter) {
        const ok = await guard(async () => {
          await api.bindNextRedemption(card.id);
          return true;
        });
        if (!ok) return;
      }
      onClose();
    });

  const remove = () =>
    step(async () => {
      if (await deleteItems([openedId])) onClose();
    });

  const close = () => {
    if (!busy) onClose();
  };

  const tabLabel = (key) => (
    <>
      {t(`editor.tab.${key}`)}
      {errors[key] && (
        <span className="editor-tab-badge" role="img" aria-label={t('editor.tabHasErrors')}>
          !
        </span>
      )}
    </>
  );

  const inLibrary = Boolean(openedId) && items.some((c) => c.id === openedId);
  const visual = draft.visual;
  const placement = visual && !(visual.source?.type === 'preset' && visual.source.preset !== 'bigText');

  const footer = (
    <>
      {openedId && <DeleteControl onYes={remove} />}
      <span className="grow" />
      <button type="button" className="btn btn--sky" disabled={busy} onClick={testOnStream}>
        <Icon name="play" /> {t('editor.test')}
      </button>
      <button type="button" className="btn btn--ghost" disabled={busy} onClick={onClose}>
        {t('common.cancel')}
      </button>
      <button type="button" className="btn btn--yellow" disabled={busy} onClick={save}>
        {t('common.save')}
      </button>
    </>
  );

  return (
    <Modal title={openedId ? t('editor.titleEdit') : t('editor.titleNew')} onClose={close} footer={footer} wide>
      <div className="editor" aria-busy={busy || undefined}>
        <div className="editor-head">
          <input
            className="input editor-emoji-big"
            aria-label={t('editor.emoji')}
            title={t('editor.emoji')}
            maxLength={4}
            value={draft.emoji ?? ''}
            onChange={(e) => change({ emoji: firstChars(e.target.value, 4) })}
          />
          <input className="input editor-name" aria-label={t('editor.name')} placeholder={t('editor.name')} value={draft.name ?? ''} onChange={(e) => change({ name: e.target.value })} />
          <div className="editor-dots" role="radiogroup" aria-label={t('editor.color')}>
            {Colors.map((c) => (
              <button
                key={c}
                type="button"
                role="radio"
                className="editor-swatch"
                aria-checked={draft.color === c}
                aria-label={t(`editor.color.${c}`)}
                title={t(`editor.color.${c}`)}
                style={{ background: SWATCH[c] }}
                onClick={() => change({ color: c })}
              />
            ))}
          </div>
          <button
            type="button"
            className="btn btn--icon editor-fav"
            aria-pressed={Boolean(draft.favorite)}
            aria-label={t('editor.favorite')}
            title={t('editor.favorite')}
            onClick={() => change({ favorite: !draft.favorite })}
          >
            <Icon name={draft.favorite ? 'star' : 'starOff'} />
          </button>
        </div>

        {pending.map((f) => (
          <div key={f.kind} className="row editor-pending" role="status">
            <span className="small">{t('editor.pendingFile', { name: fileName(f.path) })}</span>
            <button type="button" className="btn btn--sm btn--ghost" disabled={busy} onClick={() => setPending((list) => list.filter((x) => x !== f))}>
              {t('common.cancel')}
            </button>
          </div>
        ))}

        <div className="editor-tabs">
          <SegmentedControl label={t('editor.tabs')} value={tab} onChange={setTab} options={TabOrder.map((k) => ({ value: k, label: tabLabel(k) }))} />
        </div>

        <div className="editor-pane" hidden={tab !== 'main'}>
          <SoundSection draft={draft} change={change} pick={pick} listen={listen} />
          <VisualSection draft={draft} change={change} pick={pick} shownFile={shownFile} setShownFile={setShownFile} />
          <CaptionSection draft={draft} change={change} />
          <SpeechSection draft={draft} change={change} />
        </div>

        <div className="editor-pane" hidden={tab !== 'trigger'}>
          {streamerError && (
            <div className="form-error" role="alert">
              <span>{t('tips.loadError', { msg: streamerError.message || streamerError.code })}</span>
              <button type="button" className="btn btn--sm" onClick={() => refreshStreamer()}>
                {t('editor.obs.retry')}
              </button>
            </div>
          )}
          <EditorRow label={t('editor.truneTip')}>
            <TipPriceSection on={tip.on} price={tip.price} tts={tip.tts} floor={floor} currency={currency} invalid={tipInvalid} onChange={setTip} />
          </EditorRow>
          <EditorRow label={t('editor.hotkey')}>
            <div className="editor-hotkey">
              <HotkeyInput label={t('editor.hotkey')} hideLabel value={draft.hotkey ?? null} onChange={(hotkey) => change({ hotkey })} />
            </div>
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
                <button type="button" className="btn btn--sm btn--ghost" disabled={busy} onClick={() => setBindAfter(false)}>
                  {t('common.cancel')}
                </button>
              </div>
            )}
            {checks.triggers.some(Boolean) && <p className="field-hint editor-error">{t('editor.triggerInvalid')}</p>}
          </EditorRow>
          <EditorRow label={t('editor.cooldowns')}>
            <div className="row">
              <NumberField label={t('editor.cooldown')} value={draft.cooldownSecs ?? 0} onChange={(v) => change({ cooldownSecs: v === null ? 0 : Math.max(0, Math.round(v)) })} />
              <NumberField
                label={t('editor.userCooldown')}
                value={draft.userCooldownSecs ?? 0}
                onChange={(v) => change({ userCooldownSecs: v === null ? 0 : Math.max(0, Math.round(v)) })}
              />
            </div>
          </EditorRow>
          {status?.serverBase && inLibrary && (
            <EditorRow label={t('editor.streamDeck')}>
              <CopyField label={t('editor.streamDeck')} value={`${status.serverBase}/api/play/${encodeURIComponent(openedId)}`} />
              <p className="field-hint">{t('editor.streamDeckHint')}</p>
            </EditorRow>
          )}
        </div>

        <div className="editor-pane" hidden={tab !== 'advanced'}>
          <TimingRows draft={draft} change={change} />
          {placement && <PlacementSection draft={draft} visual={visual} onChange={(v) => change({ visual: v })} />}
          <CaptionStyleRow draft={draft} change={change} />
          {obsShown && (
            <EditorRow label={t('editor.obs')}>
              <ObsActionList actions={draft.obsActions} invalid={checks.obs} active={tab === 'advanced'} onChange={(obsActions) => change({ obsActions })} />
            </EditorRow>
          )}
          <EditorRow label={t('editor.card')}>
            <div className="editor-inline editor-inline--wide">
              <TagsField tags={draft.tags} onChange={(tags) => change({ tags })} />
              <RightsField draft={draft} change={change} />
            </div>
          </EditorRow>
        </div>
      </div>
    </Modal>
  );
}
