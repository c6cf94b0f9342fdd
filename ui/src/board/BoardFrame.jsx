// The board's fixed parts around the grid: toolbar, tag chips, head, chat invitation, empty
// states, selection bar and the drop overlay. Each shows what it is given and calls back.
import { useActions, useSettings, useStreamer } from '../app/provider.jsx';
import { Button } from '../design/Button.jsx';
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
        <Button variant="yellow" onClick={() => go('add')}>
          {'+ '}
          {t('nav.add')}
        </Button>
        <Button
          variant={selectMode ? 'yellow' : undefined}
          icon="check"
          aria-pressed={selectMode}
          disabled={!hasCards}
          onClick={onToggleSelect}
        >
          {t('library.select')}
        </Button>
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
      <Button variant="sky" onClick={onGo}>
        {t('board.chatGo')}
      </Button>
      <Button
        variant="ghost"
        size="sm"
        square
        icon="close"
        aria-label={t('board.dismiss')}
        title={t('board.dismiss')}
        onClick={onDismiss}
      />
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
      <Button variant="yellow" size="lg" onClick={() => go('add')}>
        {t('nav.add')}
      </Button>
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
      <Button variant="ghost" onClick={onClear}>
        {t('library.clearFilters')}
      </Button>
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
  const settings = useSettings();
  // As in the card editor: selling only while the tips preview is on, where the sale shows.
  const selling = Boolean(streamer) && Boolean(settings?.tipsEnabled);
  const none = !selection.length;
  return (
    <div className="lib-selectbar" role="toolbar" aria-label={t('library.selectBar')}>
      <span aria-live="polite" className="lib-selectbar__count">
        {t('library.selected', { n: selection.length })}
      </span>
      <span className="grow" />
      <Button variant="ghost" size="sm" disabled={!anyVisible} onClick={onSelectAll}>
        {t('library.selectAll')}
      </Button>
      {selling && (
        <>
          <Button size="sm" disabled={none} onClick={onSell}>
            {'💎 '}
            {t('library.sellForTips')}
          </Button>
          <Button variant="ghost" size="sm" disabled={none} onClick={onStopSelling}>
            {t('library.stopSelling')}
          </Button>
        </>
      )}
      <Button variant="pink" size="sm" icon="trash" disabled={none} onClick={onDelete}>
        {t('common.delete')}
      </Button>
      <Button variant="yellow" size="sm" onClick={onDone}>
        {t('library.done')}
      </Button>
    </div>
  );
}
