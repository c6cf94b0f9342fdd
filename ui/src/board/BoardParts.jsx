// The board's fixed parts around the grid: toolbar, tag chips, head, chat invitation, empty
// states, selection bar and the drop overlay. Each shows what it is given and calls back.
import { useActions, useStreamer } from '../app/provider.jsx';
import { Icon } from '../design/Icon.jsx';
import { useTranslate } from '../i18n/index.js';

/** @typedef {import('react').Dispatch<import('react').SetStateAction<boolean>>} SetFlag */

/**
 * @param {object} props
 * @param {import('react').RefObject<HTMLInputElement | null>} props.searchRef
 * @param {string} props.query
 * @param {(query: string) => void} props.setQuery
 * @param {boolean} props.selectMode
 * @param {boolean} props.hasCards
 * @param {() => void} props.onToggleSelect
 */
export function BoardToolbar({ searchRef, query, setQuery, selectMode, hasCards, onToggleSelect }) {
  const t = useTranslate();
  const { go } = useActions();
  return (
    <div className="lib-toolbar">
      <input
        ref={searchRef}
        type="search"
        className="input lib-search"
        placeholder={t('library.searchPlaceholder')}
        aria-label={t('library.searchLabel')}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && query) {
            e.preventDefault();
            e.stopPropagation();
            setQuery('');
          }
        }}
      />
      <div className="row lib-add">
        <button type="button" className="btn btn--yellow" onClick={() => go('add')}>
          {'+ '}
          {t('nav.add')}
        </button>
        <button
          type="button"
          className={`btn${selectMode ? ' btn--yellow' : ''}`}
          aria-pressed={selectMode}
          disabled={!hasCards}
          onClick={onToggleSelect}
        >
          <Icon name="check" />
          {t('library.select')}
        </button>
      </div>
    </div>
  );
}

/**
 * @param {object} props
 * @param {string[]} props.tags
 * @param {string | null} props.tag
 * @param {(tag: string | null) => void} props.setTag
 * @param {boolean} props.favoritesOnly
 * @param {SetFlag} props.setFavoritesOnly
 */
export function TagChips({ tags, tag, setTag, favoritesOnly, setFavoritesOnly }) {
  const t = useTranslate();
  return (
    <div className="lib-tags row" role="group" aria-label={t('library.tags')}>
      <button type="button" className="chip" aria-pressed={favoritesOnly} onClick={() => setFavoritesOnly((v) => !v)}>
        {t('library.favorites')}
      </button>
      {tags.map((name) => (
        <button
          key={name}
          type="button"
          className="chip"
          aria-pressed={tag === name}
          onClick={() => setTag(tag === name ? null : name)}
        >
          #{name}
        </button>
      ))}
    </div>
  );
}

/** @param {{ filtered: boolean, shown: number, total: number, selectMode: boolean }} props */
export function BoardHead({ filtered, shown, total, selectMode }) {
  const t = useTranslate();
  return (
    <div className="lib-head">
      <h2 id="lib-title" className="panel-title">
        {t('library.title')}
      </h2>
      <span className="muted small mono" role="status">
        {filtered ? t('library.countFiltered', { shown, n: total }) : t('library.count', { n: total })}
      </span>
      <span className="grow" />
      <span className="muted small">{selectMode ? t('library.selectHint') : t('library.hint')}</span>
    </div>
  );
}

/** @param {{ onGo: () => void, onDismiss: () => void }} props */
export function ChatInviteCard({ onGo, onDismiss }) {
  const t = useTranslate();
  return (
    <div className="lib-chatcard panel">
      <div className="grow">
        <p>
          <strong>{t('board.chatTitle')}</strong>
        </p>
        <p className="muted">{t('board.chatBody')}</p>
      </div>
      <button type="button" className="btn btn--sky" onClick={onGo}>
        {t('board.chatGo')}
      </button>
      <button
        type="button"
        className="btn btn--sm btn--ghost btn--icon"
        aria-label={t('board.dismiss')}
        title={t('board.dismiss')}
        onClick={onDismiss}
      >
        <Icon name="close" />
      </button>
    </div>
  );
}

export function EmptyLibrary() {
  const t = useTranslate();
  const { go } = useActions();
  return (
    <div className="empty lib-empty">
      <Icon name="folder" badge="yellow" size="3rem" />
      <h3>{t('library.emptyTitle')}</h3>
      <button type="button" className="btn btn--lg btn--yellow" onClick={() => go('add')}>
        {t('nav.add')}
      </button>
      <p className="muted">{t('library.emptyHint')}</p>
    </div>
  );
}

/** @param {{ query: string, onClear: () => void }} props */
export function NoResults({ query, onClear }) {
  const t = useTranslate();
  const q = query.trim();
  return (
    <div className="empty lib-empty">
      <Icon name="search" badge="sky" size="3rem" />
      <p className="muted">{q ? t('library.noResults', { q }) : t('library.noResultsFilter')}</p>
      <button type="button" className="btn btn--ghost" onClick={onClear}>
        {t('library.clearFilters')}
      </button>
    </div>
  );
}

// The bulk actions act on the visible selection only.
/**
 * @param {object} props
 * @param {import('../app/records.js').Item[]} props.selection the visible selection
 * @param {boolean} props.anyVisible
 * @param {() => void} props.onSelectAll
 * @param {() => void} props.onSell
 * @param {() => void} props.onStopSelling
 * @param {() => void} props.onDelete
 * @param {() => void} props.onDone
 */
export function SelectionBar({ selection, anyVisible, onSelectAll, onSell, onStopSelling, onDelete, onDone }) {
  const t = useTranslate();
  const { streamer } = useStreamer();
  const none = !selection.length;
  return (
    <div className="lib-selectbar" role="toolbar" aria-label={t('library.selectBar')}>
      <span aria-live="polite" className="lib-selectbar__count">
        {t('library.selected', { n: selection.length })}
      </span>
      <span className="grow" />
      <button type="button" className="btn btn--sm btn--ghost" disabled={!anyVisible} onClick={onSelectAll}>
        {t('library.selectAll')}
      </button>
      {streamer && (
        <>
          <button type="button" className="btn btn--sm" disabled={none} onClick={onSell}>
            {'💎 '}
            {t('library.sellForTips')}
          </button>
          <button type="button" className="btn btn--sm btn--ghost" disabled={none} onClick={onStopSelling}>
            {t('library.stopSelling')}
          </button>
        </>
      )}
      <button type="button" className="btn btn--sm btn--pink" disabled={none} onClick={onDelete}>
        <Icon name="trash" />
        {t('common.delete')}
      </button>
      <button type="button" className="btn btn--sm btn--yellow" onClick={onDone}>
        {t('library.done')}
      </button>
    </div>
  );
}
