// The main window's soundboard: every card as a tile, search, tag filters, play, selection with
// bulk actions, reordering by drag or keys, and files dropped onto the window.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useActions, useLibrary, useMissingMedia, useSettings, useStreamer } from '../app/provider.jsx';
import { Part, usePart } from '../app/parts.jsx';
import { api } from '../app/bridge.js';
import { FOCUS_CARD_EVENT } from '../app/kept-cards.js';
import { keptDraft } from '../app/kept-draft.js';
import { clock } from '../shared/clock.js';
import { focusWhenShown } from '../shared/dom.js';
import { useBulkMenuActions } from '../app/menu-patcher.js';
import { useLatest, useStableHandler } from '../shared/hooks.js';
import {
  BoardHead,
  BoardToolbar,
  ChatInviteCard,
  EmptyLibrary,
  NoResults,
  SelectionBar,
  TagChips,
} from './BoardFrame.jsx';
import { DropOverlay, useFileDrop } from '../app/FileDrop.jsx';
import { BoardGrid } from './BoardGrid.jsx';
import { CardMenu } from './CardMenu.jsx';
import { useGridWindow } from './gridWindow.js';
import { usePlayCard } from './LibraryCard.jsx';
import { useBoardKeys } from './useBoardKeys.js';
import { useReorder } from './useReorder.js';
import { useSelection } from './useSelection.js';
import { allTags, isFiltered, visibleCards } from './visible.js';

/** @typedef {import('../app/records.js').Item} Item */

export const CHAT_CARD_KEY = 'quibbet.chatCard';

function readChatCard() {
  try {
    return localStorage.getItem(CHAT_CARD_KEY) === 'pending';
  } catch {
    return false;
  }
}

export function LibraryBoard() {
  const CardEditor = usePart(Part.CardEditor);
  const PackCleanupBanner = usePart(Part.PackCleanupBanner);
  const items = useLibrary();
  const settings = useSettings();
  const settingsLoaded = settings !== null;
  const missing = useMissingMedia();
  const { streamer } = useStreamer();
  const { go, deleteItems, reorderItems, saveItem, guard, undoLast } = useActions();
  const [query, setQuery] = useState('');
  const [tag, setTag] = useState(/** @type {string | null} */ (null));
  const [favoritesOnly, setFavoritesOnly] = useState(false);
  const [editing, setEditing] = useState(/** @type {Item | null} */ (null));
  const [chatShown, setChatShown] = useState(readChatCard);
  const [menu, setMenu] = useState(/** @type {import('./CardMenu.jsx').MenuAt | null} */ (null));
  const menuAnchor = useRef(/** @type {HTMLElement | null} */ (null));
  const searchRef = useRef(/** @type {HTMLInputElement | null} */ (null));
  const gridRef = useRef(/** @type {HTMLUListElement | null} */ (null));
  const { sellForTips, stopSelling } = useBulkMenuActions();

  const visible = useMemo(() => visibleCards(items, { query, tag, favoritesOnly }), [items, query, tag, favoritesOnly]);
  const tags = useMemo(() => allTags(items), [items]);
  const filtered = isFiltered(items, { query, tag, favoritesOnly });
  const selection = useSelection(visible);
  const { selectMode, visibleSelection } = selection;
  const win = useGridWindow(gridRef, visible.length);
  // The card whose changes a restart left unsaved opens again, once the library holds it (the
  // first load, which brings the settings, has taken the data folder's copy of the draft).
  const [reopenLooked, setReopenLooked] = useState(false);
  if (!reopenLooked && settingsLoaded) {
    const kept = keptDraft();
    const card = kept && items.find((c) => c.id === kept.id);
    if (!kept || card) setReopenLooked(true);
    if (card) setEditing(card);
  }
  const dropShown = useFileDrop(Boolean(editing));
  useBoardKeys({ editing, selection, searchRef, undoLast });

  // On the next frame, the play button of the card `pick` chooses from the visible list gets the
  // focus, scrolled into view (and mounted) first.
  const latestVisible = useLatest(visible);
  // Cards in `gone` are left out of the list even while the board still draws them.
  /** @param {(list: Item[]) => number} pick @param {Set<string>} [gone] @param {() => void} [otherwise] when no card is left */
  const focusCard = (pick, gone, otherwise) =>
    clock.frame(() => {
      const list = gone ? latestVisible.current.filter((c) => !gone.has(c.id)) : latestVisible.current;
      if (!list.length) otherwise?.();
      const index = pick(list);
      if (index < 0 || !list.length) return;
      const i = Math.min(index, list.length - 1);
      win.reveal(i);
      const li = [...(gridRef.current?.children ?? [])].find(
        (el) => el instanceof HTMLElement && el.dataset.card === list[i].id,
      );
      /** @type {HTMLElement | null | undefined} */ (li?.querySelector('.lib-card__play'))?.focus();
    });

  // Cards brought back from a damaged library: the first of them gets the focus once the board
  // shows it (the event may come before the render that adds it).
  const [focusWanted, setFocusWanted] = useState(/** @type {string | null} */ (null));
  useEffect(() => {
    const onFocusCard = (/** @type {Event} */ e) => setFocusWanted(/** @type {CustomEvent<string>} */ (e).detail);
    window.addEventListener(FOCUS_CARD_EVENT, onFocusCard);
    return () => window.removeEventListener(FOCUS_CARD_EVENT, onFocusCard);
  }, []);
  const focusShown = useStableHandler((/** @type {string} */ id) => {
    if (!visible.some((c) => c.id === id)) return;
    setFocusWanted(null);
    focusCard((list) => list.findIndex((c) => c.id === id));
  });
  useEffect(() => {
    if (focusWanted) focusShown(focusWanted);
  }, [focusWanted, visible, focusShown]);

  const reorder = useReorder({
    items,
    visible,
    allowed: !selectMode && !filtered && !editing,
    reorderItems,
    columns: () => win.columns,
    focusCard: (id) => focusCard((list) => list.findIndex((c) => c.id === id)),
  });

  // After a delete the card now at `index` gets the focus (the last one when the grid got
  // shorter), and with no card left the newest Undo not among `before`. The board may still draw
  // the deleted cards in the next frame, so they are left out by id.
  const undos = () => [...document.querySelectorAll('.toasts .toast--action button')];
  /** @param {string[]} ids @param {number} index @param {Set<Element>} before */
  const focusAfterDelete = (ids, index, before) =>
    focusCard(
      () => index,
      new Set(ids),
      () =>
        focusWhenShown(
          () =>
            /** @type {HTMLElement | undefined} */ (
              undos()
                .filter((b) => !before.has(b))
                .at(-1)
            ) ?? null,
        ),
    );
  /** @param {string[]} ids @param {number} index */
  const deleteAndFocus = async (ids, index) => {
    const before = new Set(undos());
    // No card left to go to: the toast's Undo takes the focus as it comes.
    const emptied = latestVisible.current.every((c) => ids.includes(c.id));
    const deleted = await deleteItems(ids, emptied ? { takeFocus: true } : undefined);
    if (deleted) focusAfterDelete(ids, index, before);
    return deleted;
  };
  // A card deleted in its editor takes the Edit button the focus would go back to: the focus goes
  // on as after a delete on the board, once the editor is gone from the page.
  const closedEdit = useRef(/** @type {{ id: string, index: number } | null} */ (null));
  const closeEditor = () => {
    const id = editing?.id ?? '';
    closedEdit.current = id ? { id, index: visible.findIndex((c) => c.id === id) } : null;
    setEditing(null);
  };
  useEffect(() => {
    const closed = closedEdit.current;
    if (editing || !closed) return;
    closedEdit.current = null;
    const lost = !document.activeElement || document.activeElement === document.body;
    if (lost && closed.index >= 0 && !items.some((c) => c.id === closed.id))
      focusAfterDelete([closed.id], closed.index, new Set());
  });
  /** @param {Item} item */
  const deleteFromKeys = async (item) => {
    const index = visible.findIndex((c) => c.id === item.id);
    const whole = selectMode && selection.selected.has(item.id);
    const ids = whole ? visibleSelection.map((c) => c.id) : [item.id];
    if ((await deleteAndFocus(ids, index)) && whole) selection.leave();
  };
  const deleteSelection = async () => {
    if (await deleteItems(visibleSelection.map((c) => c.id))) selection.leave();
  };

  /** @type {import('./LibraryCard.jsx').CardHandlers['onMenu']} */
  const openMenu = (item, x, y, el) => {
    menuAnchor.current = el;
    setMenu({ id: item.id, x, y, n: (menu?.n ?? 0) + 1 });
  };
  /** @param {boolean} restoreFocus */
  const closeMenu = (restoreFocus) => {
    setMenu(null);
    if (restoreFocus) menuAnchor.current?.focus?.();
  };

  // The cards' handlers keep one identity, so a memoized card re-renders only for its own props.
  const playCard = usePlayCard();
  /** @type {import('./LibraryCard.jsx').CardHandlers} */
  const cardHandlers = {
    onPlay: useStableHandler(playCard),
    onPreview: useStableHandler((/** @type {Item} */ item) => guard(() => api.previewItem(item.id))),
    onToggleFavorite: useStableHandler((/** @type {Item} */ item) => saveItem({ ...item, favorite: !item.favorite })),
    onEdit: setEditing,
    onMenu: useStableHandler(openMenu),
    onDelete: useStableHandler(deleteFromKeys),
    onSelect: useStableHandler(selection.click),
  };
  // The status is read by the grid itself: a play then redraws the grid and its card, not the
  // toolbar, the tags and the grid's measuring, which run with every render of the board.
  const shared = { streamer, language: settings?.language, missing };

  const dismissChat = () => {
    setChatShown(false);
    try {
      localStorage.setItem(CHAT_CARD_KEY, 'done');
    } catch {
      // only the invitation's state is lost
    }
  };
  const clearFilters = () => {
    setQuery('');
    setTag(null);
    setFavoritesOnly(false);
  };
  const menuItem = menu && items.find((c) => c.id === menu.id);

  return (
    <section className="lib" aria-labelledby="lib-title">
      {/* eslint-disable-next-line react-hooks/static-components -- a part is registered once per window, so its component never changes */}
      <PackCleanupBanner />
      <BoardToolbar
        searchRef={searchRef}
        query={query}
        setQuery={setQuery}
        selectMode={selectMode}
        hasCards={items.length > 0}
        onToggleSelect={selection.toggleMode}
      />
      {items.length > 0 && (
        <TagChips
          tags={tags}
          tag={tag}
          setTag={setTag}
          favoritesOnly={favoritesOnly}
          setFavoritesOnly={setFavoritesOnly}
        />
      )}
      <BoardHead filtered={filtered} shown={visible.length} total={items.length} selectMode={selectMode} />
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
        <EmptyLibrary />
      ) : !visible.length ? (
        <NoResults query={query} onClear={clearFilters} />
      ) : (
        <BoardGrid
          gridRef={gridRef}
          win={win}
          visible={visible}
          shared={shared}
          handlers={cardHandlers}
          selectMode={selectMode}
          selected={selection.selected}
          dragged={reorder.dragged}
          target={reorder.target}
          gridHandlers={reorder.gridHandlers}
        />
      )}

      {selectMode && (
        <SelectionBar
          selection={visibleSelection}
          anyVisible={visible.length > 0}
          onSelectAll={selection.selectAll}
          onSell={() => sellForTips(visibleSelection)}
          onStopSelling={() => stopSelling(visibleSelection)}
          onDelete={deleteSelection}
          onDone={selection.leave}
        />
      )}

      {menuItem && (
        <CardMenu
          key={menu.n}
          menu={menu}
          item={menuItem}
          onClose={closeMenu}
          onEdit={setEditing}
          onSelect={selection.add}
          onDelete={(item) =>
            deleteAndFocus(
              [item.id],
              visible.findIndex((c) => c.id === item.id),
            )
          }
        />
      )}

      {dropShown && <DropOverlay />}
      {editing && (
        // eslint-disable-next-line react-hooks/static-components -- a part is registered once per window, so its component never changes
        <CardEditor item={items.find((c) => c.id === editing.id) || editing} onClose={closeEditor} />
      )}
    </section>
  );
}
