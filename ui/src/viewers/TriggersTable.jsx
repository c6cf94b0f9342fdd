// Every card with what viewers can do to fire it: chat, channel points, bits, donations and,
// when given, the tip menu's column.
import { useRef, useState } from 'react';
import { useLibrary, useSettings, useStatus } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Icon } from '../design/Icon.jsx';
import { SegmentedControl } from '../design/FormControls.jsx';
import { MediaThumb, useHoverFocus } from '../design/MediaThumb.jsx';
import { cardThumbSource } from '../app/thumbs.js';
import { freeChatFlags, waysOf } from './viewer-rules.js';

/** @typedef {import('react').ReactNode} ReactNode */
/** @typedef {import('../app/records.js').Item} Item */
/** @typedef {import('./tipmenu/batcher.js').MenuRow} MenuRow */
/** @typedef {(card: Item | null) => void} OpenCard */
/**
 * The tip menu's column: its heading and, per row, its cell. A menu row comes with its card (null
 * when the card is gone) and its place in the menu; a card off the menu with no row and -1.
 * @typedef {{ heading: string, cell: (row: MenuRow | null, card: Item | null, index: number) => ReactNode }} TipsColumn
 */

const VOD_SAFE = new Set(['own', 'cc0']);

// The attribution's licence word, whether the card carries the word or the whole attribution.
const licenceWord = (/** @type {Item | null} */ card) => {
  const l = card?.license;
  return String((l && typeof l === 'object' ? l.license : l) || '').toLowerCase();
};

/** @param {{ card: Item | null, row: MenuRow | null }} props */
function CardThumb({ card, row }) {
  const status = useStatus();
  const { active, bind } = useHoverFocus();
  const source = card ? cardThumbSource(card, status) : null;
  let inner;
  if (source) inner = <MediaThumb src={source.url} kind={source.kind} className="trig-thumb__media" active={active} />;
  else if (!card && row?.thumb) inner = <img className="trig-thumb__media" src={row.thumb} alt="" />;
  else inner = <span aria-hidden="true">{(card || row)?.emoji || '✨'}</span>;
  return (
    <span className="trig-thumb" {...bind}>
      {inner}
    </span>
  );
}

/** @param {{ ways: string[], card: Item | null, onOpen: OpenCard, freeFlags?: boolean[] | null }} props */
function WayCell({ ways, card, onOpen, freeFlags }) {
  const t = useTranslate();
  if (!ways.length) return <td className="muted">—</td>;
  return (
    <td>
      <div className="trig-ways">
        {ways.map((w, i) =>
          freeFlags?.[i] ? (
            <button
              key={i}
              type="button"
              className="chip chip--warn"
              disabled={!card}
              title={t('viewers.freeInChat')}
              onClick={() => onOpen(card)}
            >
              <Icon name="warning" />
              {w}
            </button>
          ) : (
            <button key={i} type="button" className="chip" disabled={!card} onClick={() => onOpen(card)}>
              {w}
            </button>
          ),
        )}
      </div>
    </td>
  );
}

/**
 * @param {object} props
 * @param {MenuRow[]} [props.menuRows] the tip menu's card rows, in menu order
 * @param {TipsColumn} [props.tipsColumn]
 * @param {(from: number, to: number) => void} [props.onMove] moves a menu row; without it rows stay put
 * @param {OpenCard} props.onOpen
 * @param {ReactNode} [props.toolbar]
 */
export function TriggersTable({ menuRows = [], tipsColumn, onMove, onOpen, toolbar }) {
  const t = useTranslate();
  const items = useLibrary();
  const settings = useSettings();
  const [filter, setFilter] = useState('all');
  const dragged = useRef(/** @type {number | null} */ (null));
  const currency = (settings?.tips?.currency || '').trim().toUpperCase();
  const donations = Boolean(settings?.tips?.streamelementsToken || settings?.tips?.streamlabsToken);
  const byId = new Map(items.map((c) => [c.id, c]));
  const inMenu = new Set(menuRows.map((r) => r.id));

  const rows = [
    ...menuRows.map((row, index) => ({ row, index, card: byId.get(row.id) || null })),
    ...items.filter((c) => !inMenu.has(c.id) && c.triggers?.length).map((card) => ({ row: null, index: -1, card })),
  ].map((r) => ({ ...r, ways: waysOf(r.card, t, currency) }));

  const shown = rows.filter(({ row, ways }) => {
    if (filter === 'paid')
      return Boolean(row?.enabled) || ways.bits.length > 0 || (donations && ways.donation.length > 0);
    if (filter === 'free') return ways.chat.length > 0 || ways.points.length > 0;
    return true;
  });

  let chatCommands = 0;
  let points = 0;
  for (const c of items)
    for (const tr of c.triggers || []) {
      if (tr.type === 'chatCommand') chatCommands += 1;
      else if (tr.type === 'channelPoints') points += 1;
    }
  const tips = menuRows.filter((r) => r.enabled).length;
  const columns = 4 + (donations ? 1 : 0) + (tipsColumn ? 1 : 0);

  return (
    <div className="trig">
      <div className="trig-toolbar">
        <p className="muted small grow">
          {/* Without the tips column nothing here can be sold: no count of it either. */}
          {tipsColumn
            ? t('viewers.summary', { tips, chat: chatCommands, points })
            : t('viewers.summaryFree', { chat: chatCommands, points })}
        </p>
        <SegmentedControl
          label={t('viewers.filter')}
          value={filter}
          options={['all', 'paid', 'free'].map((f) => ({ value: f, label: t(`viewers.filter.${f}`) }))}
          onChange={setFilter}
        />
        {toolbar}
      </div>
      <table className="trig-table">
        <thead>
          <tr>
            <th>{t('viewers.col.card')}</th>
            <th>
              <Icon name="chat" /> {t('viewers.col.chat')}
            </th>
            <th>
              <Icon name="ticket" /> {t('viewers.col.points')}
            </th>
            <th>
              <Icon name="sparkle" /> {t('viewers.col.bits')}
            </th>
            {donations && (
              <th>
                <Icon name="inbox" /> {t('viewers.col.donation')}
              </th>
            )}
            {tipsColumn && (
              <th>
                <Icon name="gem" /> {tipsColumn.heading}
              </th>
            )}
          </tr>
        </thead>
        <tbody>
          {shown.length === 0 && (
            <tr>
              <td colSpan={columns} className="muted trig-empty">
                {t('viewers.empty')}
              </td>
            </tr>
          )}
          {shown.map(({ row, index, card, ways }) => {
            const movable = row && onMove;
            const licence = licenceWord(card);
            /** @type {import('react').HTMLAttributes<HTMLTableRowElement>} */
            const dragProps = movable
              ? {
                  draggable: true,
                  onDragStart: () => (dragged.current = index),
                  onDragOver: (e) => e.preventDefault(),
                  onDrop: (e) => {
                    e.preventDefault();
                    const from = dragged.current;
                    dragged.current = null;
                    if (from !== null && from !== index) onMove(from, index);
                  },
                }
              : {};
            return (
              <tr
                key={row ? `m:${row.id}` : `c:${card.id}`}
                className={row && row.enabled === false ? 'is-off' : undefined}
                {...dragProps}
              >
                <td>
                  <div className="trig-card">
                    {movable && (
                      <span className="trig-grip" aria-hidden="true">
                        ⋮⋮
                      </span>
                    )}
                    <button type="button" className="trig-open" disabled={!card} onClick={() => onOpen(card)}>
                      <CardThumb card={card} row={row} />
                      <span>{card?.name ?? row?.name}</span>
                    </button>
                    {row && !card && <span className="chip chip--warn">{t('tips.cardMissing')}</span>}
                    {row && card && settings?.safeMode && !VOD_SAFE.has(licence) && (
                      <span className="chip chip--warn" title={t('tips.menu.notVodSafeHint')}>
                        {t('online.packs.notVodSafe')}
                      </span>
                    )}
                  </div>
                </td>
                <WayCell
                  ways={ways.chat}
                  card={card}
                  onOpen={onOpen}
                  freeFlags={row?.enabled ? freeChatFlags(card) : null}
                />
                <WayCell ways={ways.points} card={card} onOpen={onOpen} />
                <WayCell ways={ways.bits} card={card} onOpen={onOpen} />
                {donations && <WayCell ways={ways.donation} card={card} onOpen={onOpen} />}
                {tipsColumn && <td>{tipsColumn.cell(row, card, index)}</td>}
              </tr>
            );
          })}
        </tbody>
      </table>
    </div>
  );
}
