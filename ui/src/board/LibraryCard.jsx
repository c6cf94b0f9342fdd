import { memo, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { useActions } from '../app/provider.jsx';
import { mediaUrl } from '../app/bridge.js';
import { desktopHeldKey } from '../app/keyed-text.js';
import { Button } from '../design/Button.jsx';
import { Icon } from '../design/Icon.jsx';
import { formatHotkey, primaryModifier, useTranslate } from '../i18n/index.js';
import { formatMoney } from '../shared/money.js';
import { menuCurrency, menuEntryOf } from '../shared/card-menu.js';
import { MediaThumb, useHoverFocus } from '../design/MediaThumb.jsx';
import { clock } from '../shared/clock.js';
import { useResetOn } from '../shared/hooks.js';
import { refitBadges, watchBadges } from './badge-fit.js';

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {import('../app/records.js').Status} Status
 * @typedef {import('../app/records.js').StreamerRecord} StreamerRecord
 * @typedef {import('../i18n/translate.js').Translator} Translator
 * @typedef {import('../app/records.js').Trigger} Trigger
 */
/**
 * How a card's trigger of type K shows: its icon, the short value beside it, and its full label.
 * @template {Trigger['type']} K
 * @typedef {object} TriggerBadgeKind
 * @property {string} icon
 * @property {(tr: Extract<Trigger, { type: K }>) => string | number} [short]
 * @property {(t: Translator, tr: Extract<Trigger, { type: K }>) => string} label
 */

/** @type {Record<string, string>} */
export const CARD_TINTS = {
  yellow: 'var(--yellow)',
  pink: 'var(--pink)',
  sky: 'var(--sky)',
  tan: 'var(--tan)',
  orange: 'var(--peach)',
  mint: 'var(--mint)',
};

/** @type {{ [K in Trigger['type']]: TriggerBadgeKind<K> }} */
const TRIGGER_BADGES = {
  chatCommand: {
    icon: 'chat',
    short: (tr) => tr.command,
    label: (t, tr) => t('library.trigChat', { cmd: tr.command }),
  },
  chatKeyword: {
    icon: 'chat',
    short: (tr) => tr.keyword,
    label: (t, tr) => t('library.trigKeyword', { kw: tr.keyword }),
  },
  cheer: { icon: 'sparkle', short: (tr) => tr.minBits, label: (t, tr) => t('library.trigBits', { n: tr.minBits }) },
  channelPoints: { icon: 'ticket', label: (t, tr) => t('library.trigPoints', { label: tr.label }) },
  sub: { icon: 'star', label: (t) => t('library.trigSub') },
  raid: { icon: 'rocket', label: (t, tr) => t('library.trigRaid', { n: tr.minViewers }) },
  entrance: { icon: 'bell', short: (tr) => tr.user, label: (t, tr) => t('library.trigEntrance', { user: tr.user }) },
  tip: { icon: 'inbox', short: (tr) => tr.minAmount, label: (t, tr) => t('library.trigTip', { n: tr.minAmount }) },
};

// Not on stream, the engine plays the card on the speakers and its answer says so, which `play`
// shows as a hotkey's is shown.
export function usePlayCard() {
  const { play } = useActions();
  return (/** @type {Item} */ item) => play(item.id);
}

// What one card shows of the app's state, worked out by the board so a card re-renders only when
// its own part changes (a play, its hotkey's problem, its tip price, the file server's address).
/** @typedef {Pick<Status, 'playing' | 'hotkeyErrors' | 'serverBase'>} CardStatus the fields of the status a card shows */
/** @param {Status | null} s @returns {CardStatus | null} */
export const cardStatusOf = (s) => s && { playing: s.playing, hotkeyErrors: s.hotkeyErrors, serverBase: s.serverBase };
/**
 * @typedef {object} CardShared the app's state every card looks at
 * @property {CardStatus | null} status
 * @property {StreamerRecord | null} streamer
 * @property {string | undefined} language
 * @property {Set<string>} missing cards whose media files are gone
 *
 * @typedef {object} CardView what one card shows of it
 * @property {string} src the picture's address; empty for none
 * @property {boolean} playing
 * @property {boolean} keyError
 * @property {string | null} heldKey the key the desktop holds the card's shortcut on instead
 * @property {boolean} mediaMissing
 * @property {string | null} tipPrice
 */
/** @param {Item} item @param {CardShared} shared @returns {CardView} */
export function cardView(item, { status, streamer, language, missing }) {
  const source = item.visual?.source;
  let src = '';
  if (source?.type === 'file') src = mediaUrl(status, source.file);
  else if (source?.type === 'url') src = source.url || '';
  const entry = streamer ? menuEntryOf(streamer, item.id) : undefined;
  const tipEntry = entry && entry.enabled !== false ? entry : null;
  return {
    src,
    playing: Boolean(status?.playing?.includes(item.id)),
    keyError: Boolean(status?.hotkeyErrors?.[item.id]),
    heldKey: desktopHeldKey(status?.hotkeyErrors?.[item.id]),
    mediaMissing: Boolean(missing?.has(item.id)),
    tipPrice: tipEntry ? formatMoney(tipEntry.price, menuCurrency(streamer), language) : null,
  };
}

/** @param {{ item: Item }} props */
export function RightsBadge({ item }) {
  const t = useTranslate();
  const word = item.license?.license;
  if (!word || word === 'own') return null;
  // Licence names (CC0, CC-BY, GIPHY) read the same in every language; "unknown" is a word and is
  // translated; a word only a pack knows is shown as it is.
  const unknown = word === 'unknown';
  const label = unknown ? t('library.rightsUnknown') : t(`editor.rights.${word}`);
  return (
    <span className="lib-badge mono" title={label} aria-label={label}>
      {unknown ? t('editor.rights.unknown') : word}
    </span>
  );
}

/** @param {{ trigger: Trigger }} props */
function TriggerBadge({ trigger }) {
  const t = useTranslate();
  // The entry is the one of this trigger's type; a type this version does not know has none.
  const kind = /** @type {TriggerBadgeKind<Trigger['type']> | undefined} */ (TRIGGER_BADGES[trigger.type]);
  if (!kind) return null;
  const label = kind.label(t, trigger);
  const short = kind.short?.(trigger);
  return (
    <span className="lib-badge" title={label} aria-label={label}>
      <Icon name={kind.icon} />
      {short != null && short !== '' && <span className="mono">{String(short)}</span>}
    </span>
  );
}

// A board card: everything it shows or does comes in as props (handlers stable across renders),
// so an event that does not touch the card leaves it alone.
/**
 * @typedef {object} CardHandlers each keeps one identity across renders
 * @property {(item: Item) => void} onPlay
 * @property {(item: Item) => void} onPreview
 * @property {(item: Item) => void} onToggleFavorite
 * @property {(item: Item) => void} onEdit
 * @property {(item: Item, x: number, y: number, anchor: HTMLElement | null) => void} onMenu
 * @property {(item: Item) => void} onDelete
 * @property {(item: Item, shift: boolean) => void} onSelect
 *
 * @typedef {CardView & CardHandlers & { item: Item, selectMode: boolean, selected: boolean }} LibraryCardProps
 */
// How long a card that starts playing shows its yellow outline before the orange one.
export const PULSE_MS = 180;

// Whether the card's play has just started: one step of a pulse, timed here rather than by a CSS
// animation, which would keep the web view's frame clock ticking while it runs and for a third
// of a second after. Nothing pulses when the system asks for reduced motion, nor for a card that
// comes into view already playing.
/** @param {boolean} playing */
function usePlayStart(playing) {
  const [fresh, setFresh] = useState(false);
  useResetOn(playing, () => setFresh(playing && !globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches));
  useEffect(() => {
    if (!fresh) return undefined;
    const timer = clock.setTimeout(() => setFresh(false), PULSE_MS);
    return () => clock.clearTimeout(timer);
  }, [fresh]);
  return fresh;
}

export const LibraryCard = memo(
  /** @param {LibraryCardProps} props */ function LibraryCard({
    item,
    src,
    playing,
    keyError,
    heldKey,
    mediaMissing,
    tipPrice,
    onPlay,
    onPreview,
    onToggleFavorite,
    onEdit,
    onMenu,
    onDelete,
    selectMode,
    selected,
    onSelect,
  }) {
    const t = useTranslate();
    const { active, bind } = useHoverFocus();
    // The card's actions are read with the card's name: "Edit Bonk", not "Edit" once per card.
    const ids = useId();
    const named = (/** @type {string} */ action) => ({
      id: `${ids}${action}`,
      'aria-labelledby': `${ids}${action} ${ids}name`,
    });
    const fresh = usePlayStart(playing);
    const source = item.visual?.source;
    // `src` is set only for a file or a web address, the sources with a kind.
    const kind = source && source.type !== 'preset' ? source.kind : undefined;

    /** @param {import('react').KeyboardEvent<HTMLButtonElement>} e */
    const onPlayKey = (e) => {
      if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) {
        e.preventDefault();
        e.stopPropagation();
        const r = e.currentTarget.getBoundingClientRect();
        onMenu(item, r.left + 12, r.top + 12, e.currentTarget);
      } else if (e.key === 'Delete' || (e.key === 'Backspace' && primaryModifier(e))) {
        e.preventDefault();
        e.stopPropagation();
        onDelete(item);
      }
    };

    /** @param {import('react').MouseEvent<HTMLDivElement>} e */
    const onContextMenu = (e) => {
      e.preventDefault();
      const anchor = /** @type {HTMLElement | null} */ (e.currentTarget.querySelector('.lib-card__play'));
      if (e.clientX === 0 && e.clientY === 0 && anchor) {
        const r = anchor.getBoundingClientRect();
        onMenu(item, r.left + 12, r.top + 12, anchor);
      } else {
        onMenu(item, e.clientX, e.clientY, anchor);
      }
    };

    const classes = ['lib-card'];
    if (playing) classes.push('is-playing');
    if (fresh) classes.push('is-starting');
    if (selected) classes.push('is-selected');
    const label = selectMode
      ? t('library.selectCard', { name: item.name })
      : t('library.playCard', { name: item.name });

    const badgeRow = useRef(/** @type {HTMLDivElement | null} */ (null));
    useLayoutEffect(() => {
      const row = badgeRow.current;
      return row ? watchBadges(row, (list) => t('library.moreBadges', { list })) : undefined;
    }, [t]);
    // A play leaves the badges alone: only their own changes fit the row again.
    useLayoutEffect(() => {
      if (badgeRow.current) refitBadges(badgeRow.current);
    }, [item.hotkey, item.triggers, item.license, tipPrice, keyError, heldKey, t]);

    return (
      <div
        className={classes.join(' ')}
        data-card-id={item.id}
        {...bind}
        onContextMenu={onContextMenu}
        onClick={selectMode ? (e) => onSelect(item, e.shiftKey) : undefined}
      >
        <button
          type="button"
          className="lib-card__play"
          aria-label={label}
          aria-pressed={selectMode ? Boolean(selected) : undefined}
          onClick={selectMode ? undefined : () => onPlay(item)}
          onKeyDown={onPlayKey}
        >
          <span className="lib-card__thumb" style={{ background: item.color ? CARD_TINTS[item.color] : undefined }}>
            {src ? (
              <MediaThumb src={src} kind={kind} className="lib-card__media" active={active} />
            ) : (
              <span className="lib-card__emoji" aria-hidden="true">
                {item.emoji || '✨'}
              </span>
            )}
            {/* Always in the page, unseen while the card is still (board.css): a picture put into
              the page keeps the web view's frame clock ticking for a third of a second. */}
            <span className="lib-card__now">
              <Icon name="play" title={t('library.playing')} />
            </span>
            {item.favorite && (
              <span className="lib-card__star">
                <Icon name="star" />
              </span>
            )}
            {selectMode && <span className="lib-card__check">{selected && <Icon name="check" />}</span>}
            {mediaMissing && (
              <span className="lib-card__missing">
                <Icon name="warning" title={t('library.mediaMissing')} />
              </span>
            )}
          </span>
          <span className="lib-card__name" id={`${ids}name`}>
            {item.name}
          </span>
        </button>
        <div className="lib-card__badges" ref={badgeRow}>
          {item.hotkey && (
            <span
              className={`lib-badge mono${keyError ? ' lib-badge--keyError' : ''}`}
              title={
                heldKey
                  ? t('err.hotkeyMoved', { key: heldKey })
                  : keyError
                    ? t('err.hotkey')
                    : t('library.hotkeyLabel', { key: formatHotkey(item.hotkey) })
              }
            >
              {heldKey ?? formatHotkey(item.hotkey)}
            </span>
          )}
          {(item.triggers || []).map((tr, i) => (
            <TriggerBadge key={i} trigger={tr} />
          ))}
          {tipPrice != null && (
            <span className="lib-badge lib-badge--tip" title={t('library.trunePrice', { price: tipPrice })}>
              <Icon name="gem" />
              {tipPrice}
            </span>
          )}
          <RightsBadge item={item} />
          <span className="lib-badge lib-badge--more mono" hidden />
        </div>
        {!selectMode && (
          <div className="lib-card__actions">
            <Button
              size="sm"
              square
              icon="edit"
              aria-label={t('common.edit')}
              {...named('edit')}
              onClick={() => onEdit(item)}
            />
            <Button
              size="sm"
              square
              icon="headphones"
              aria-label={t('common.preview')}
              {...named('preview')}
              onClick={() => onPreview(item)}
            />
            <Button
              size="sm"
              square
              icon={item.favorite ? 'star' : 'starOff'}
              aria-pressed={Boolean(item.favorite)}
              aria-label={item.favorite ? t('library.unfavorite') : t('library.favorite')}
              {...named('favorite')}
              onClick={() => onToggleFavorite(item)}
            />
          </div>
        )}
      </div>
    );
  },
);
