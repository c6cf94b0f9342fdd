// The main window's soundboard: every card as a tile, search, tag filters, play, selection with
// bulk actions, reordering by drag or keys, and files dropped onto the window.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useApp } from '../app/provider.jsx';
import { usePart } from '../app/parts.jsx';
import { api, onDragDrop, unlistenLater } from '../app/bridge.js';
import { clock } from '../shared/clock.js';
import { Icon } from '../design/Icon.jsx';
import { importFilePaths } from '../app/import.js';
import { useBulkMenuActions } from '../app/menu-patcher.js';
import { CardMenu } from './CardMenu.jsx';
import { cardView, LibraryCard, usePlayCard } from './LibraryCard.jsx';
import { useStableHandler } from '../shared/hooks.js';
import { allTags, clickSelection, isFiltered, moveOrder, visibleCards } from './visible.js';
import { isEditableTarget } from '../shared/dom.js';

export const CHAT_CARD_KEY = 'quibbet.chatCard';
export const DRAG_START_PX = 6;

function readChatCard() {
  try {
    return localStorage.getItem(CHAT_CARD_KEY) === 'pending';
  } catch {
    return false;
  }
}

function ChatInviteCard({ onGo, onDismiss }) {
  const { t } = useApp();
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
      <button type="button" className="btn btn--sm btn--ghost btn--icon" aria-label={t('board.dismiss')} title={t('board.dismiss')} onClick={onDismiss}>
        <Icon name="close" />
      </button>
    </div>
  );
}

const gridColumns = (grid) => {
  if (!grid) return 1;
  const tracks = getComputedStyle(grid).gridTemplateColumns.split(' ').filter(Boolean);
  return Math.max(1, tracks.length);
};

export function LibraryBoard() {
  const CardEditor = usePart('CardEditor');
  const PackCleanupBanner = usePart('PackCleanupBanner');
  const app = useApp();
  const { items, streamer, status, settings, t, go, deleteItems, reorderItems, saveItem, guard } = app;
  const [query, setQuery] = useState('');
  const [tag, setTag] = useState(null);
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [editing, setEditing] = useState(null);
  const [dropShown, setDropShown] = useState(false);
  const [chatShown, setChatShown] = useState(readChatCard);
  const [menu, setMenu] = useState(null);
  const menuAnchor = useRef(null);
  const [selectMode, setSelectMode] = useState(false);
  const [selected, setSelected] = useState(() => new Set());
  const [anchor, setAnchor] = useState(null);
  const [dragged, setDragged] = useState(null);
  const [target, setTarget] = useState(null);
  const drag = useRef(null);
  const swallowClick = useRef(false);
  const searchRef = useRef(null);
  const gridRef = useRef(null);
  const { sellForTips, stopSelling } = useBulkMenuActions();

  const filters = { query, tag, favoritesOnly };
  const visible = useMemo(() => visibleCards(items, { query, tag, favoritesOnly }), [items, query, tag, favoritesOnly]);
  const tags = useMemo(() => allTags(items), [items]);
  const filtered = isFiltered(items, filters);
  const visibleSelection = visible.filter((c) => selected.has(c.id));
  const reorderAllowed = !selectMode && !filtered && !editing;

  // Current values for the window listeners.
  const live = useRef({});
  live.current = { selectMode, editing, visible, items };

  const leaveSelect = () => {
    setSelectMode(false);
    setSelected(new Set());
    setAnchor(null);
  };
  const selectAll = () => setSelected(new Set(live.current.visible.map((c) => c.id)));

  useEffect(() => {
    document.body.classList.toggle('has-selectbar', selectMode);
    return () => document.body.classList.remove('has-selectbar');
  }, [selectMode]);

  // Board keys: one window listener for the board's lifetime.
  useEffect(() => {
    const onKey = (e) => {
      const { selectMode: selecting, editing: editorOpen } = live.current;
      if (editorOpen || isEditableTarget(e.target)) return;
      if (selecting && e.key === 'Escape') {
        e.preventDefault();
        leaveSelect();
        return;
      }
      if (selecting && (e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'a') {
        e.preventDefault();
        selectAll();
        return;
      }
      if (e.key === '/' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.defaultPrevented) {
        e.preventDefault();
        searchRef.current?.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // Files dragged onto the window.
  const appRef = useRef(app);
  appRef.current = app;
  useEffect(() => {
    const sub = onDragDrop((ev) => {
      if (live.current.editing) {
        setDropShown(false);
        return;
      }
      if (ev.type === 'enter' || ev.type === 'over') setDropShown(true);
      else if (ev.type === 'leave') setDropShown(false);
      else if (ev.type === 'drop') {
        setDropShown(false);
        importFilePaths(appRef.current, ev.paths);
      }
    });
    return () => unlistenLater(sub);
  }, []);

  const focusPlayAt = (index) =>
    clock.frame(() => {
      const buttons = gridRef.current?.querySelectorAll('.lib-card__play');
      if (!buttons?.length) return;
      buttons[Math.min(index, buttons.length - 1)].focus();
    });

  const deleteFromKeys = async (item) => {
    const index = visible.findIndex((c) => c.id === item.id);
    const whole = selectMode && selected.has(item.id);
    const ids = whole ? visibleSelection.map((c) => c.id) : [item.id];
    if (await deleteItems(ids)) {
      if (whole) leaveSelect();
      focusPlayAt(index);
    }
  };

  const deleteSelection = async () => {
    if (await deleteItems(visibleSelection.map((c) => c.id))) leaveSelect();
  };

  const openMenu = (item, x, y, el) => {
    menuAnchor.current = el;
    setMenu({ id: item.id, x, y, n: (menu?.n ?? 0) + 1 });
  };
  const closeMenu = (restoreFocus) => {
    setMenu(null);
    if (restoreFocus) menuAnchor.current?.focus?.();
  };

  const selectFromMenu = (item) => {
    if (selectMode) setSelected((s) => new Set([...visible.filter((c) => s.has(c.id)).map((c) => c.id), item.id]));
    else {
      setSelectMode(true);
      setSelected(new Set([item.id]));
    }
    setAnchor(item.id);
  };

  const onSelect = (item, shift) => {
    const next = clickSelection(selected, visible, anchor, item.id, shift);
    setSelected(next.selected);
    setAnchor(next.anchor);
  };

  const move = (item, to) => {
    const ids = moveOrder(items, visible, item.id, to);
    if (ids) reorderItems(ids);
  };

  // ---- pointer drag on a grid item
  const onPointerDown = (item) => (e) => {
    if (e.button !== 0 || !reorderAllowed) return;
    drag.current = { id: item.id, x: e.clientX, y: e.clientY, active: false };
  };
  const onPointerMove = (e) => {
    const d = drag.current;
    if (!d) return;
    if (!d.active) {
      if (Math.hypot(e.clientX - d.x, e.clientY - d.y) < DRAG_START_PX) return;
      d.active = true;
      e.currentTarget.setPointerCapture?.(e.pointerId);
      setDragged(d.id);
    }
    const el = document.elementFromPoint(e.clientX, e.clientY)?.closest?.('li[data-card]');
    const over = el && visible.find((c) => c.id === el.dataset.card);
    const me = visible.find((c) => c.id === d.id);
    if (!over || over.id === d.id || Boolean(over.favorite) !== Boolean(me?.favorite)) {
      setTarget(null);
      return;
    }
    const r = el.getBoundingClientRect();
    setTarget({ id: over.id, after: e.clientX > r.left + r.width / 2 });
  };
  const endDrag = (drop) => () => {
    const d = drag.current;
    if (d?.active) {
      swallowClick.current = true;
      if (drop && target) {
        const from = visible.findIndex((c) => c.id === d.id);
        let to = visible.findIndex((c) => c.id === target.id) + (target.after ? 1 : 0);
        if (from < to) to -= 1;
        const card = visible[from];
        if (card) move(card, to);
      }
    }
    drag.current = null;
    setDragged(null);
    setTarget(null);
  };
  const onClickCapture = (e) => {
    if (swallowClick.current) {
      swallowClick.current = false;
      e.preventDefault();
      e.stopPropagation();
    }
  };

  const onItemKey = (item) => (e) => {
    if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const steps = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -gridColumns(gridRef.current), ArrowDown: gridColumns(gridRef.current) };
    const step = steps[e.key];
    if (step === undefined) return;
    e.preventDefault();
    e.stopPropagation();
    if (!reorderAllowed) return;
    move(item, visible.findIndex((c) => c.id === item.id) + step);
    clock.frame(() => gridRef.current?.querySelector(`li[data-card="${CSS.escape(item.id)}"] .lib-card__play`)?.focus());
  };

  // The cards' handlers keep one identity, so a memoized card re-renders only for its own props.
  const playCard = usePlayCard();
  const cardHandlers = {
    onPlay: useStableHandler(playCard),
    onPreview: useStableHandler((item) => guard(() => api.previewItem(item.id))),
    onToggleFavorite: useStableHandler((item) => saveItem({ ...item, favorite: !item.favorite }).catch(() => {})),
    onEdit: setEditing,
    onMenu: useStableHandler(openMenu),
    onDelete: useStableHandler(deleteFromKeys),
    onSelect: useStableHandler(onSelect),
  };
  const shared = { status, streamer, language: settings?.language };

  const dismissChat = () => {
    setChatShown(false);
    try {
      localStorage.setItem(CHAT_CARD_KEY, 'done');
    } catch {
      // only the invitation's state is lost
    }
  };

  const menuItem = menu && items.find((c) => c.id === menu.id);
  const clearFilters = () => {
    setQuery('');
    setTag(null);
    setFavoritesOnly(false);
  };

  const gridClasses = ['lib-grid'];
  if (selectMode) gridClasses.push('lib-grid--selecting');
  if (dragged) gridClasses.push('lib-grid--dragging');

  return (
    <section className="lib" aria-labelledby="lib-title">
      <PackCleanupBanner />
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
            disabled={!items.length}
            onClick={() => (selectMode ? leaveSelect() : setSelectMode(true))}
          >
            <Icon name="check" />
            {t('library.select')}
          </button>
        </div>
      </div>

      {items.length > 0 && (
        <div className="lib-tags row" role="group" aria-label={t('library.tags')}>
          <button type="button" className="chip" aria-pressed={favoritesOnly} onClick={() => setFavoritesOnly((v) => !v)}>
            {t('library.favorites')}
          </button>
          {tags.map((name) => (
            <button key={name} type="button" className="chip" aria-pressed={tag === name} onClick={() => setTag(tag === name ? null : name)}>
              #{name}
            </button>
          ))}
        </div>
      )}

      <div className="lib-head">
        <h2 id="lib-title" className="panel-title">
          {t('library.title')}
        </h2>
        <span className="muted small mono lib-count">
          {filtered ? t('library.countFiltered', { shown: visible.length, n: items.length }) : t('library.count', { n: items.length })}
        </span>
        <span className="grow" />
        <span className="muted small lib-hint">{selectMode ? t('library.selectHint') : t('library.hint')}</span>
      </div>

      {chatShown && (
        <ChatInviteCard
          onGo={() => {
            dismissChat();
            go('viewers');
          }}
          onDismiss={dismissChat}
        />
      )}

      {!items.length ? (
        <div className="empty lib-empty">
          <Icon name="folder" badge="yellow" size="3rem" />
          <h3>{t('library.emptyTitle')}</h3>
          <button type="button" className="btn btn--lg btn--yellow" onClick={() => go('add')}>
            {t('nav.add')}
          </button>
          <p className="muted">{t('library.emptyHint')}</p>
        </div>
      ) : !visible.length ? (
        <div className="empty lib-empty">
          <Icon name="search" badge="sky" size="3rem" />
          <p className="muted">{query.trim() ? t('library.noResults', { q: query.trim() }) : t('library.noResultsFilter')}</p>
          <button type="button" className="btn btn--ghost" onClick={clearFilters}>
            {t('library.clearFilters')}
          </button>
        </div>
      ) : (
        <ul ref={gridRef} className={gridClasses.join(' ')} onClickCapture={onClickCapture}>
          {visible.map((item) => {
            const cls = [];
            if (dragged === item.id) cls.push('is-dragged');
            if (target?.id === item.id) cls.push(target.after ? 'is-drop-after' : 'is-drop-before');
            return (
              <li
                key={item.id}
                data-card={item.id}
                className={cls.join(' ') || undefined}
                onPointerDown={onPointerDown(item)}
                onPointerMove={onPointerMove}
                onPointerUp={endDrag(true)}
                onPointerCancel={endDrag(false)}
                onKeyDown={onItemKey(item)}
              >
                <LibraryCard
                  item={item}
                  {...cardView(item, shared)}
                  {...cardHandlers}
                  selectMode={selectMode}
                  selected={selected.has(item.id)}
                />
              </li>
            );
          })}
        </ul>
      )}

      {selectMode && (
        <div className="lib-selectbar" role="toolbar" aria-label={t('library.selectBar')}>
          <span aria-live="polite" className="lib-selectbar__count">
            {t('library.selected', { n: visibleSelection.length })}
          </span>
          <span className="grow" />
          <button type="button" className="btn btn--sm btn--ghost" disabled={!visible.length} onClick={selectAll}>
            {t('library.selectAll')}
          </button>
          {streamer && (
            <>
              <button type="button" className="btn btn--sm" disabled={!visibleSelection.length} onClick={() => sellForTips(visibleSelection)}>
                {'💎 '}
                {t('library.sellForTips')}
              </button>
              <button type="button" className="btn btn--sm btn--ghost" disabled={!visibleSelection.length} onClick={() => stopSelling(visibleSelection)}>
                {t('library.stopSelling')}
              </button>
            </>
          )}
          <button type="button" className="btn btn--sm btn--pink" disabled={!visibleSelection.length} onClick={deleteSelection}>
            <Icon name="trash" />
            {t('common.delete')}
          </button>
          <button type="button" className="btn btn--sm btn--yellow" onClick={leaveSelect}>
            {t('library.done')}
          </button>
        </div>
      )}

      {menuItem && (
        <CardMenu
          key={menu.n}
          menu={menu}
          item={menuItem}
          onClose={closeMenu}
          onEdit={setEditing}
          onSelect={selectFromMenu}
          onDelete={(item) => deleteItems([item.id])}
        />
      )}

      {dropShown && (
        <div className="lib-drop" aria-live="polite">
          <div className="lib-drop__frame">
            <Icon name="inbox" badge="mint" size="3.5rem" />
            <p className="lib-drop__title">{t('library.drop')}</p>
            <p className="muted">{t('library.dropHint')}</p>
          </div>
        </div>
      )}

      {editing && <CardEditor item={items.find((c) => c.id === editing.id) || editing} onClose={() => setEditing(null)} />}
    </section>
  );
}
