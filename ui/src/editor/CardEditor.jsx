// The dialog that creates or changes one card: it edits a local draft and touches nothing until
// Save, which validates, saves, attaches picked files, brings the tip-menu entry in line and,
// when asked, starts binding the next channel-points redemption.
import { useEffect, useId, useRef, useState } from 'react';
import { api, dialogOpen } from '../app/bridge.js';
import { useActions, useLibrary, useSettings, useStatusNow, useStatusOf, useStreamer } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { useBusyAction } from '../app/busy.js';
import { Modal } from '../design/Modal.jsx';
import { SegmentedControl } from '../design/FormControls.jsx';
import { Button } from '../design/Button.jsx';
import { useMenuPatcher } from '../app/menu-patcher.js';
import { menuCurrency, menuEntryOf, menuPriceFloor } from '../shared/card-menu.js';
import { toApiError } from '../shared/api-error.js';
import { formatMoney } from '../shared/money.js';
import { AdvancedPane, DeleteControl, EditorHead, PendingFiles, TriggerPane } from './EditorPanes.jsx';
import { dropKeptDraft, keepDraft, keptDraftOf } from '../app/kept-draft.js';
import { SoundSection, VisualSection } from './MediaSections.jsx';
import { CaptionSection } from './CaptionSection.jsx';
import { SpeechSection } from './SpeechSection.jsx';
import { PickerFilters, TabOrder, nextTipSettings, tabErrors, validateDraft, withPending } from './card-rules.js';
import { tipMenuOps } from './tip-ops.js';
import './editor.css';
import { useLatest, useResetOn } from '../shared/hooks.js';
import { keyedText } from '../app/keyed-text.js';

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {import('./card-rules.js').TipSettings} TipSettings
 * @typedef {import('./card-rules.js').PendingFile} PendingFile
 */

const rewardIds = (/** @type {Item | undefined} */ card) =>
  (card?.triggers || []).filter((tr) => tr.type === 'channelPoints').map((tr) => tr.rewardId);

// The tip settings start from the card's menu entry and fall back to it whenever the entry changes.
/**
 * @param {import('../shared/card-menu.js').MenuStreamer | null} streamer @param {string} cardId
 * @returns {[TipSettings, (next: TipSettings | null) => void]}
 */
function useTipSettings(streamer, cardId) {
  const entry = cardId ? menuEntryOf(streamer, cardId) : undefined;
  const fromEntry = {
    on: entry !== undefined && entry.enabled !== false,
    price: entry?.price ?? 0,
    tts: entry?.tts ?? false,
  };
  const [local, setLocal] = useState(/** @type {TipSettings | null} */ (null));
  const key = JSON.stringify([entry?.enabled, entry?.price, entry?.tts]);
  useResetOn(key, () => setLocal(null));
  return [local || fromEntry, setLocal];
}

const bindingOf = (/** @type {import('../app/records.js').Status | null} */ status) =>
  status?.bindingRedemptionFor ?? null;

/** @param {{ item: Item, onClose: () => void }} props `item` is a library card, or a new one with an empty id */
export function CardEditor({ item, onClose }) {
  const t = useTranslate();
  const items = useLibrary();
  const settings = useSettings();
  const bindingFor = useStatusOf(bindingOf);
  const { streamer } = useStreamer();
  const { saveItem, deleteItems, addItems, guard, notify, playDraft, editorOpened } = useActions();
  const statusNow = useStatusNow();
  const { apply, addThumbs } = useMenuPatcher();
  // Changes left unsaved by a restart come back, and say so.
  const [restored, setRestored] = useState(() => keptDraftOf(item));
  const [draft, setDraft] = useState(() => restored ?? item);
  useEffect(() => keepDraft(item, draft), [item, draft]);
  const done = () => {
    dropKeptDraft(item);
    onClose();
  };
  const [pending, setPending] = useState(/** @type {PendingFile[]} */ ([]));
  const [bindAfter, setBindAfter] = useState(false);
  // One step at a time: while one runs the buttons are off and the editor stays open.
  const { busy, run: step } = useBusyAction();
  const [tab, setTab] = useState(/** @type {import('./card-rules.js').EditorTab} */ ('main'));
  // (useId's marks are no part of a CSS id selector)
  const tabsId = `editor-tab${useId().replace(/[^\w-]/g, '')}`;
  // Each pane is the panel of its tab in the strip; only the current one shows.
  const pane = (/** @type {import('./card-rules.js').EditorTab} */ key) => ({
    className: 'editor-pane',
    id: `${tabsId}-${key}-pane`,
    role: 'tabpanel',
    'aria-labelledby': `${tabsId}-${key}`,
    hidden: tab !== key,
  });
  const [shownFile, setShownFile] = useState(false);
  const openedId = item.id;
  useEffect(() => (openedId ? editorOpened(openedId) : undefined), [openedId, editorOpened]);
  const [tip, setTipLocal] = useTipSettings(streamer, openedId);
  const known = useRef(new Set(rewardIds(item)));
  const live = useLatest({ draft, pending, items, tip, streamer });

  const stored = draft.id ? items.find((c) => c.id === draft.id) : undefined;
  const obsShown = settings?.streamApp === 'obs';
  // Actions the card holds stay in sight with another streaming app, so that they can be removed.
  const obsKept = !obsShown && (item.obsActions || []).length > 0;
  const currency = streamer ? menuCurrency(streamer) : '';
  const floor = streamer ? menuPriceFloor(streamer) : 0;
  // The price counts only where it is shown (the tips preview on).
  const priced = Boolean(streamer) && Boolean(settings?.tipsEnabled);
  const tipInvalid = priced && tip.on && !(tip.price >= floor);
  const checks = validateDraft(draft, obsShown);
  const errors = tabErrors(checks, tipInvalid);
  const binding = Boolean(draft.id) && bindingFor === draft.id;

  // Rewards bound by the back end while the editor is open join the draft once.
  useEffect(() => {
    const fresh = (stored?.triggers || [])
      .filter((tr) => tr.type === 'channelPoints')
      .filter((tr) => !known.current.has(tr.rewardId));
    if (!fresh.length) return;
    fresh.forEach((tr) => known.current.add(tr.rewardId));
    setDraft((d) => ({ ...d, triggers: [...(d.triggers || []), ...fresh] }));
  }, [stored]);

  const change = (/** @type {Partial<Item>} */ part) => {
    setDraft((d) => ({ ...d, ...part }));
    if ('sound' in part && part.sound === null) setPending((list) => list.filter((f) => f.kind !== 'audio'));
    if ('visual' in part && part.visual === null) setPending((list) => list.filter((f) => f.kind !== 'media'));
  };

  const pick = (/** @type {import('./card-rules.js').FileKind} */ kind) =>
    step(async () => {
      const filter = PickerFilters[kind];
      const path = await guard(() =>
        dialogOpen({
          multiple: false,
          directory: false,
          filters: [{ name: t(filter.key), extensions: filter.extensions }],
        }),
      );
      if (typeof path === 'string' && path) setPending((list) => withPending(list, { kind, path }));
    });

  const setTip = (/** @type {TipSettings} */ next) => setTipLocal(nextTipSettings(tip, next, currency, floor));
  const testOnStream = () =>
    step(async () => {
      if (live.current.pending.length) return notify(t('editor.saveBeforePreview'), 'info');
      const e = tabErrors(validateDraft(live.current.draft, obsShown), false);
      if (e.main || e.trigger || e.advanced) return notify(t('editor.fixErrors'), 'error', { report: false });
      return playDraft(live.current.draft);
    });

  const listen = () =>
    step(async () => {
      if (live.current.pending.length) return notify(t('editor.saveBeforePreview'), 'info');
      if (validateDraft(live.current.draft, obsShown).trim)
        return notify(t('editor.fixErrors'), 'error', { report: false });
      return guard(() => api.previewDraft(live.current.draft));
    });

  const save = () =>
    step(async () => {
      const current = live.current.draft;
      // The price as typed: an empty or unreadable field blocks Save instead of taking a price of its own.
      const tipNow = live.current.tip;
      const e = tabErrors(
        validateDraft(current, obsShown),
        priced && Boolean(live.current.streamer) && tipNow.on && !(tipNow.price >= floor),
      );
      if (e.main || e.trigger || e.advanced) {
        notify(t('editor.fixErrors'), 'error', { report: false });
        const first = TabOrder.find((k) => e[k]);
        if (!e[tab] && first) setTab(first);
        return;
      }
      const before = current.id ? live.current.items.find((c) => c.id === current.id) : undefined;
      /** @type {Item} */
      let card;
      // Whatever reached the library is told (the toasts are a live region): Enter saves too.
      let stored = false;
      if (before && JSON.stringify(before) === JSON.stringify(current)) card = before;
      else {
        stored = true;
        const saved = await saveItem(current);
        if (!saved) return;
        card = saved;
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
        stored = true;
      }
      const ops = await tipMenuOps(card, before, { ...live.current, tip: tipNow, status: statusNow() });
      if (ops.length) {
        try {
          await apply(ops);
        } catch (failure) {
          const f = toApiError(failure);
          const st = live.current.streamer;
          notify(
            f.code === 'bad_price'
              ? t('tips.priceTooLow', { amount: formatMoney(menuPriceFloor(st), menuCurrency(st), settings?.language) })
              : t('common.error', { msg: keyedText(t, f.message || f.code) }),
            'error',
          );
          return;
        }
        if (ops[0].op === 'upsert') addThumbs([card]);
        stored = true;
      }
      if (bindAfter) {
        const ok = await guard(async () => {
          await api.bindNextRedemption(card.id);
          return true;
        });
        if (!ok) return;
      }
      // Every Save that closes the editor is told by name, a card taken unchanged too: the
      // editor going away says nothing to a listener.
      if (before) notify(t('editor.saved', { name: card.name }), 'ok');
      else if (stored) notify(t('library.importedOne', { name: card.name }), 'ok');
      done();
    });

  const remove = () =>
    step(async () => {
      if (await deleteItems([openedId])) done();
    });

  const close = () => {
    if (!busy) done();
  };

  const tabLabel = (/** @type {import('./card-rules.js').EditorTab} */ key) => (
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

  const footer = (
    <>
      {openedId && <DeleteControl onYes={remove} />}
      <span className="grow" />
      <Button variant="sky" icon="play" disabled={busy} onClick={testOnStream}>
        {t('editor.test')}
      </Button>
      <Button variant="ghost" disabled={busy} onClick={done}>
        {t('common.cancel')}
      </Button>
      <Button variant="yellow" disabled={busy} onClick={save}>
        {t('common.save')}
      </Button>
    </>
  );

  return (
    <Modal
      title={openedId ? t('editor.titleEdit') : t('editor.titleNew')}
      onClose={close}
      footer={footer}
      wide
      className="modal--editor"
    >
      <div className="editor" aria-busy={busy || undefined}>
        {restored && (
          <div className="row editor-kept" role="status">
            <span className="grow small">{t('editor.draftKept')}</span>
            <Button
              variant="ghost"
              size="sm"
              disabled={busy}
              onClick={() => {
                setDraft(item);
                setRestored(null);
              }}
            >
              {t('editor.draftDiscard')}
            </Button>
          </div>
        )}
        <EditorHead draft={draft} change={change} onEnter={() => !busy && save()} />
        <div className="editor-tabs">
          <SegmentedControl
            label={t('editor.tabs')}
            tabs={tabsId}
            value={tab}
            onChange={setTab}
            options={TabOrder.map((k) => ({ value: k, label: tabLabel(k) }))}
          />
          <PendingFiles
            pending={pending}
            busy={busy}
            onCancel={(/** @type {PendingFile} */ f) => setPending((list) => list.filter((x) => x !== f))}
          />
        </div>

        <div {...pane('main')}>
          <SoundSection draft={draft} change={change} pick={pick} listen={listen} />
          <VisualSection
            draft={draft}
            change={change}
            pick={pick}
            shownFile={shownFile}
            setShownFile={setShownFile}
            pendingPath={pending.find((f) => f.kind === 'media')?.path}
          />
          <CaptionSection draft={draft} change={change} />
          <SpeechSection draft={draft} change={change} />
        </div>

        <div {...pane('trigger')}>
          <TriggerPane
            draft={draft}
            change={change}
            checks={checks}
            tip={tip}
            setTip={setTip}
            floor={floor}
            currency={currency}
            tipInvalid={tipInvalid}
            binding={binding}
            bindAfter={bindAfter}
            setBindAfter={setBindAfter}
            busy={busy}
            openedId={openedId}
            inLibrary={inLibrary}
          />
        </div>

        <div {...pane('advanced')}>
          <AdvancedPane
            draft={draft}
            change={change}
            checks={checks}
            obsShown={obsShown}
            obsKept={obsKept}
            active={tab === 'advanced'}
          />
        </div>
      </div>
    </Modal>
  );
}
