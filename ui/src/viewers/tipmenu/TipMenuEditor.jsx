// The paid menu of the tip page: which cards sell and at what price, the text effects, and the
// voice add-on. Edits show at once and reach the service through the batcher.
import { useEffect, useId, useMemo, useReducer, useRef, useState } from 'react';
import { useActions, useLibrary, useSettings, useStatus } from '../../app/provider.jsx';
import { useTranslate } from '../../i18n/index.js';
import { api } from '../../app/bridge.js';
import { Button } from '../../design/Button.jsx';
import { Icon } from '../../design/Icon.jsx';
import { Field, Toggle } from '../../design/FormControls.jsx';
import { VoicePicker } from '../../app/VoicePicker.jsx';
import { cardThumbSource, makeThumbnail } from '../../app/thumbs.js';
import { TriggersTable } from '../TriggersTable.jsx';
import { adoptMenuAnswer, useSetupFollowsSale } from '../../app/menu-patcher.js';
import { defaultPrices, formatMoney, halfMinimumTip, minimumTip } from '../../shared/money.js';
import { MoneyInput, amountExample } from '../../design/MoneyInput.jsx';
import { menuHasRoom, menuUpsertOp, MENU_MEME_LIMIT } from '../../shared/menu-ops.js';
import { TextEffectStyles } from '../../app/records.js';
import { MenuBatcher, draftKey } from './batcher.js';
import './tipmenu.css';
import { TextEffectEditor, TextEffectPreview } from './TextEffectEditor.jsx';
import { useLatest } from '../../shared/hooks.js';
import { failureLine } from '../../app/service-failures.js';

/** @typedef {import('react').ReactNode} ReactNode */
/** @typedef {import('../../i18n/translate.js').Translator} Translator */
/** @typedef {import('../../app/records.js').Item} Item */
/** @typedef {import('../../app/records.js').StreamerRecord} StreamerRecord */
/** @typedef {import('../../app/bridge.js').MenuAnswer} MenuAnswer */
/** @typedef {import('../../shared/api-error.js').ApiError} ApiError */
/** @typedef {import('../../shared/menu-ops.js').MenuEntry} MenuEntry */
/** @typedef {import('./batcher.js').MenuRow} MenuRow */
/** @typedef {import('./batcher.js').SaveState} SaveStateWord */
/** @typedef {MenuBatcher<MenuAnswer>} Batcher */
/** @typedef {(row: MenuRow) => ReactNode} RowControl */

const MAX_TEXT_ROWS = 10;

/** @param {Translator} t @param {ApiError} e @param {string} currency @param {string | undefined} locale @param {number} memeFloor @param {number} voiceFloor */
export function menuErrorText(t, e, currency, locale, memeFloor, voiceFloor) {
  if (e.code === 'bad_look') return t('look.error');
  if (e.code === 'bad_price' || e.code === 'bad_tts_price') {
    const floor = e.floor ?? (e.code === 'bad_tts_price' ? voiceFloor : memeFloor);
    return t('tips.priceTooLow', { amount: formatMoney(floor, currency, locale) });
  }
  // Any other refusal in the app's words: the service's own text is the toast's detail.
  return failureLine(t, e).text;
}

// `onChange` gets the typed price in minor units and whether it reads as a price at all (an empty
// field or text that is no amount does not): the owner keeps its last price and marks it invalid.
// Text that is no amount stays as typed, with a line saying how a price is written.
/** @param {{ label: string, value: number | undefined, currency: string, locale: string | undefined, error?: string, lowText: string, onChange: (minor: number, typed: boolean) => void, onFocus: () => void, onBlur: () => void }} props */
function PriceField({ label, value, currency, locale, error, lowText, onChange, onFocus, onBlur }) {
  const t = useTranslate();
  const [unreadable, setUnreadable] = useState(false);
  const errorId = useId();
  const shownError =
    error || (unreadable ? t('tips.priceUnreadable', { example: amountExample(currency, locale) }) : '');
  const cls = `viewers-price${shownError ? ' is-invalid' : lowText ? ' is-low' : ''}`;
  return (
    <label className={cls} title={shownError || lowText || undefined}>
      <MoneyInput
        label={label}
        value={value ?? 0}
        currency={currency}
        locale={locale}
        invalid={Boolean(shownError)}
        describedBy={shownError ? errorId : undefined}
        onChange={(minor, bad) => {
          setUnreadable(bad);
          onChange(minor, Number.isFinite(minor));
        }}
        onFocus={onFocus}
        onBlur={onBlur}
      />
      <span className="viewers-price__code">{currency}</span>
      {shownError && (
        <span id={errorId} className="error-text small">
          {shownError}
        </span>
      )}
    </label>
  );
}

// Every word stands in the same place at once, the hidden ones unseen, so the row keeps the width
// of the longest and nothing beside it moves when one appears.
/** @param {{ state: SaveStateWord }} props */
function SaveState({ state }) {
  const t = useTranslate();
  const word = (/** @type {SaveStateWord} */ shown, /** @type {string} */ text, className = '') => (
    <span className={[className, state === shown ? '' : 'is-off'].filter(Boolean).join(' ') || undefined}>{text}</span>
  );
  return (
    <span className="tipmenu-save" aria-live="polite">
      {word('saving', t('tips.saving'))}
      {word('saved', t('tips.saved'))}
      {word('failed', t('tips.saveFailed'), 'error-text')}
    </span>
  );
}

// Cards priced below the lowest tip the streamer allows, with the button that raises them all.
/** @param {{ count: number, floor: string, onRaise: () => void }} props */
function LowPrices({ count, floor, onRaise }) {
  const t = useTranslate();
  return (
    <div className="row" role="status">
      <Icon name="warning" />
      <span>{t('viewers.low', { n: count, amount: floor })}</span>
      <Button variant="yellow" size="sm" onClick={onRaise}>
        {t('viewers.raise', { amount: floor })}
      </Button>
    </div>
  );
}

/** @param {{ candidates: Item[], search: string, setSearch: (text: string) => void, full: boolean, onAdd: (card: Item) => void }} props */
function AddCardPicker({ candidates, search, setSearch, full, onAdd }) {
  const t = useTranslate();
  return (
    // The list opens under the button, over what follows: the button stays where it was pressed.
    <details className="tipmenu-add">
      <summary className="btn btn--pink btn--sm">{`+ ${t('viewers.addCard')}`}</summary>
      <div className="tipmenu-add__pop">
        <input
          className="input"
          type="search"
          placeholder={t('tips.searchCards')}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="tipmenu-add__list">
          {candidates.map((c) => (
            <Button key={c.id} size="sm" disabled={full} onClick={() => onAdd(c)}>
              {c.emoji} {c.name}
            </Button>
          ))}
        </div>
        {full && <p className="muted small">{t('tips.menuFull', { max: MENU_MEME_LIMIT })}</p>}
      </div>
    </details>
  );
}

// The text effects viewers can buy, each with its price, switches, test and look, and the gallery
// that adds one.
/**
 * @param {object} props
 * @param {Batcher} props.m
 * @param {MenuRow[]} props.texts
 * @param {MenuRow[]} props.memes
 * @param {RowControl} props.price
 * @param {RowControl} props.voice
 * @param {boolean} props.gallery
 * @param {import('react').Dispatch<import('react').SetStateAction<boolean>>} props.setGallery
 * @param {(style: string) => void} props.addText
 */
function TextEffectRows({ m, texts, memes, price, voice, gallery, setGallery, addText }) {
  const t = useTranslate();
  const { guard, notify } = useActions();
  return (
    <section className="panel">
      <div className="row">
        <h3 className="panel-title grow">{t('tips.fx.title')}</h3>
        <Toggle checked={m.textEffects === 'on'} label={t('tips.fx.allOn')} onChange={(v) => m.setTextEffects(v)} />
      </div>
      <p className="muted">{t('tips.fx.hint')}</p>
      <ul className={`tipmenu-fx__list${m.textEffects === 'on' ? '' : ' is-dim'}`}>
        {texts.map((row) => {
          const style = row.style || 'banner';
          return (
            <li key={row.id} className={`row${row.enabled ? '' : ' is-dim'}`}>
              <span className="fx-chip">{t(`tips.fx.style.${style}`)}</span>
              {price(row)}
              <Toggle
                checked={row.enabled}
                label={<span className="sr-only">{`${t('tips.fx.enabled')} · ${t(`tips.fx.style.${style}`)}`}</span>}
                onChange={(v) => m.setRowField(row.id, 'enabled', v)}
              />
              {voice(row)}
              <Button
                variant="ghost"
                size="sm"
                onClick={async () => {
                  if (
                    (await guard(() => api.streamerTest({ style, look: row.look ?? null }).then(() => true))) === true
                  )
                    notify(t('tips.testSent'), 'ok');
                }}
              >
                <Icon name="play" /> {t('look.test')}
              </Button>
              <Button
                variant="ghost"
                size="sm"
                square
                icon="trash"
                title={t('common.delete')}
                aria-label={t('common.delete')}
                onClick={() => m.removeRow(row.id)}
              />
              <TextEffectEditor
                style={style}
                look={row.look}
                sounds={memes}
                error={m.errors.get(`${row.id}:look`)}
                onChange={(look) => m.setRowField(row.id, 'look', look)}
              />
            </li>
          );
        })}
      </ul>
      <Button variant="sky" size="sm" aria-expanded={gallery} onClick={() => setGallery((g) => !g)}>
        {`+ ${t('look.add')}`}
      </Button>
      {gallery && (
        <div className="row tipmenu-gallery" role="group" aria-label={t('look.gallery')}>
          {TextEffectStyles.map((s) => (
            <Button key={s} className="fx-chip" disabled={texts.length >= MAX_TEXT_ROWS} onClick={() => addText(s)}>
              <TextEffectPreview style={s} />
              {t(`tips.fx.style.${s}`)}
            </Button>
          ))}
        </div>
      )}
    </section>
  );
}

// The price of having a tip's text read aloud, and the voice that reads it.
/** @param {{ m: Batcher, currency: string, floor: number, money: (minor: number) => string }} props */
function VoicePrice({ m, currency, floor, money }) {
  const t = useTranslate();
  const settings = useSettings();
  const { guard, patchSettings } = useActions();
  return (
    <div className="panel row">
      <span className="set-label grow">{t('tips.fx.ttsPrice')}</span>
      <PriceField
        label={t('tips.fx.ttsPrice')}
        value={m.ttsPrice}
        currency={currency}
        locale={settings?.language}
        error={m.errors.get('settings:ttsPrice')}
        lowText={m.ttsPrice < floor ? t('tips.fx.minPrice', { amount: money(floor) }) : ''}
        onChange={(v, typed) => (typed ? m.setTtsPrice(v, v >= floor) : m.setTtsPrice(m.ttsPrice, false))}
        onFocus={() => m.focus('settings:ttsPrice')}
        onBlur={() => m.blur('settings:ttsPrice')}
      />
      {settings && (
        <>
          <Field label={t('editor.tts.voice')}>
            <VoicePicker
              value={settings.tts?.voice ?? ''}
              emptyLabel={t('editor.tts.systemVoice')}
              onChange={(voice) => patchSettings({ tts: { voice } })}
            />
          </Field>
          <Button
            variant="sky"
            size="sm"
            onClick={() =>
              guard(() => api.previewTts('{message}', t('editor.tts.sampleMessage'), settings.tts?.voice ?? ''))
            }
          >
            <Icon name="speaker" /> {t('editor.tts.preview')}
          </Button>
        </>
      )}
    </div>
  );
}

/** @param {{ streamer: StreamerRecord, currency: string, locale?: string, callToAction: ReactNode, onOpen: (card: Item | null) => void }} props */
export function TipMenuEditor({ streamer, currency, locale, callToAction, onOpen }) {
  const t = useTranslate();
  const items = useLibrary();
  const status = useStatus();
  const { notify, guard, setStreamer } = useActions();
  const [, redraw] = useReducer((/** @type {number} */ n) => n + 1, 0);
  const memeFloor = Math.max(minimumTip(currency), Number(streamer?.settings?.minAmount) || 0);
  const voiceFloor = halfMinimumTip(currency);
  const account = streamer?.email || streamer?.deviceId || '';
  // The batcher lives as long as its account and currency: made and closed by the effect below.
  const [m, setBatcher] = useState(/** @type {Batcher | null} */ (null));
  const streamerRef = useLatest(streamer);
  const followSale = useLatest(useSetupFollowsSale());

  useEffect(() => {
    /** @type {Batcher} */
    const m = new MenuBatcher({
      key: draftKey(account, currency),
      streamer: streamerRef.current,
      send: async (ops, settings) => {
        const answer = await api.streamerPatchMenu(ops, settings);
        followSale.current(ops.filter((op) => !('id' in op && answer?.skipped?.includes(op.id))));
        return answer;
      },
      adopt: (answer) => {
        const next = adoptMenuAnswer(streamerRef.current, answer);
        if (next) {
          streamerRef.current = next;
          setStreamer(next);
        }
        return null;
      },
      errorText: (e) => menuErrorText(t, e, currency, locale, memeFloor, voiceFloor),
      defaultTts: defaultPrices(currency).tts,
      onChange: redraw,
      onToast: (text, error) => notify(text, 'error', { detail: failureLine(t, error).detail }),
    });
    setBatcher(m);
    return () => m.close();
  }, [account, currency]); // eslint-disable-line react-hooks/exhaustive-deps -- one batcher per account and currency: a new one would drop the batch in flight

  const lastMerged = useRef(/** @type {StreamerRecord | null} */ (null));
  useEffect(() => {
    if (m && streamer && lastMerged.current !== streamer && m.streamer !== streamer) m.merge(streamer);
    lastMerged.current = streamer;
  }, [m, streamer]);

  const [gallery, setGallery] = useState(false);
  const [search, setSearch] = useState('');
  const rows = m?.rows || [];
  const memes = rows.filter((r) => r.kind !== 'text');
  const texts = rows.filter((r) => r.kind === 'text');
  const full = memes.length >= MENU_MEME_LIMIT;
  const low = memes.filter((r) => r.price < memeFloor);
  const money = (/** @type {number} */ v) => formatMoney(v, currency, locale);
  const rowError = (/** @type {string} */ id) =>
    ['name', 'price', 'emoji', 'enabled', 'style', 'tts', 'thumb', 'look']
      .map((f) => m?.errors.get(`${id}:${f}`))
      .find(Boolean);
  const addCard = (/** @type {Item | null} */ card) => {
    if (!m || !card || !menuHasRoom(card, m.rows)) return;
    const op = /** @type {{ op: 'upsert', item: MenuEntry }} */ (
      menuUpsertOp(card, currency, streamer?.settings?.minAmount)
    );
    m.addRow({ ...op.item, kind: 'meme', emoji: op.item.emoji ?? '', tts: Boolean(op.item.tts), enabled: true }, op);
    const source = cardThumbSource(card, status);
    if (source) {
      makeThumbnail(source.url, source.kind).then(
        (thumb) => thumb && !m.closed && m.rows.some((r) => r.id === card.id) && m.setRowField(card.id, 'thumb', thumb),
        () => {},
      );
    }
  };
  const candidates = useMemo(() => {
    const q = search.trim().toLowerCase();
    const on = new Set(memes.map((r) => r.id));
    return (items || []).filter(
      (c) =>
        !on.has(c.id) &&
        (!q || c.name.toLowerCase().includes(q) || (c.tags || []).some((g) => g.toLowerCase().includes(q))),
    );
  }, [items, memes, search]);
  if (!m) return null;

  const addText = (/** @type {string} */ style) => {
    const prices = defaultPrices(currency);
    const price = Math.max(style === 'shout' ? prices.shout : prices.text, memeFloor);
    /** @type {MenuRow} */
    const row = {
      id: `text-${style}-${globalThis.crypto.randomUUID().slice(0, 8)}`,
      kind: 'text',
      name: t(`tips.fx.style.${style}`),
      emoji: '',
      thumb: null,
      price,
      enabled: true,
      style,
      tts: true,
    };
    m.addRow(row, { op: 'upsert', item: { ...row, emoji: null } });
    setGallery(false);
  };
  /** @type {RowControl} */
  const price = (row) => (
    <PriceField
      label={t('tips.priceOf', { name: row.name, currency })}
      value={row.price}
      currency={currency}
      locale={locale}
      error={rowError(row.id)}
      lowText={row.price < memeFloor ? t('viewers.sellsFor', { amount: money(memeFloor) }) : ''}
      onChange={(v, typed) =>
        typed ? m.setRowField(row.id, 'price', v, v >= memeFloor) : m.setRowField(row.id, 'price', row.price, false)
      }
      onFocus={() => m.focus(`${row.id}:price`)}
      onBlur={() => m.blur(`${row.id}:price`)}
    />
  );
  /** @type {RowControl} */
  const voice = (row) => (
    <span title={t('tips.fx.ttsHint')}>
      <Toggle
        checked={row.tts}
        label={
          <>
            <Icon name="speaker" /> {t('viewers.voice')}
          </>
        }
        onChange={(v) => m.setRowField(row.id, 'tts', v)}
      />
    </span>
  );

  const raiseLow = () => {
    for (const r of low) m.setRowField(r.id, 'price', memeFloor, true);
    for (const r of low) m.finish(`${r.id}:price`, true);
  };

  return (
    <section className="stack" aria-label={t('tips.menu.label')}>
      {low.length > 0 && <LowPrices count={low.length} floor={money(memeFloor)} onRaise={raiseLow} />}
      <TriggersTable
        menuRows={memes}
        onOpen={onOpen}
        onMove={(from, to) => m.moveRow(from, to)}
        tipsColumn={{
          heading: t('viewers.col.tips', { currency }),
          cell: (row, card) =>
            !row ? (
              <Button size="sm" disabled={full} onClick={() => addCard(card)}>
                {`+ ${t('viewers.sell')}`}
              </Button>
            ) : (
              <div className="row tipmenu-cell">
                {price(row)}
                <Toggle
                  checked={row.enabled}
                  label={<span className="sr-only">{t('tips.fx.enabled')}</span>}
                  onChange={(v) => m.setRowField(row.id, 'enabled', v)}
                />
                {voice(row)}
                <Button
                  variant="ghost"
                  size="sm"
                  square
                  icon="play"
                  aria-label={t('tips.fx.test')}
                  title={t('tips.fx.test')}
                  disabled={!card}
                  onClick={async () => {
                    if ((await guard(() => api.streamerTest({ itemId: row.id }).then(() => true))) === true)
                      notify(t('tips.testSent'), 'ok');
                  }}
                />
                <Button
                  variant="ghost"
                  size="sm"
                  square
                  icon="close"
                  aria-label={t('tips.remove')}
                  title={t('tips.remove')}
                  onClick={() => m.removeRow(row.id)}
                />
              </div>
            ),
        }}
        toolbar={
          <div className="row">
            <SaveState state={m.saveState} />
            {m.saveState === 'failed' && (
              <Button variant="ghost" size="sm" onClick={() => m.retry()}>
                {t('stream.retry')}
              </Button>
            )}
            {callToAction}
            <AddCardPicker candidates={candidates} search={search} setSearch={setSearch} full={full} onAdd={addCard} />
          </div>
        }
      />
      <TextEffectRows
        m={m}
        texts={texts}
        memes={memes}
        price={price}
        voice={voice}
        gallery={gallery}
        setGallery={setGallery}
        addText={addText}
      />
      <VoicePrice m={m} currency={currency} floor={voiceFloor} money={money} />
    </section>
  );
}
