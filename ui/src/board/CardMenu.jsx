import { useLayoutEffect, useEffect, useRef, useState } from 'react';
import { useActions } from '../app/provider.jsx';
import { api } from '../app/bridge.js';
import { Icon } from '../design/Icon.jsx';
import { usePopover } from '../design/popover.js';
import { useTranslate } from '../i18n/index.js';
import { useLatest } from '../shared/hooks.js';
import { isTabKey } from '../shared/keys.js';

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {{ id: string, x: number, y: number, n: number }} MenuAt an open card menu: its card and where it opened; `n` counts the openings, so a menu opened again mounts afresh
 * @typedef {{ key: string, icon: string, label: string, run: () => unknown, danger?: boolean }} MenuEntry
 */

export const MENU_MARGIN = 8;

// Where a menu of size w x h opened at (x, y) goes so that it stays inside the window.
/** @param {number} x @param {number} y @param {number} w @param {number} h @param {number} winW @param {number} winH */
export function placeMenu(x, y, w, h, winW, winH) {
  const left = x > winW - w - MENU_MARGIN ? x - w : x;
  const top = y > winH - h - MENU_MARGIN ? y - h : y;
  return { left: Math.max(MENU_MARGIN, left), top: Math.max(MENU_MARGIN, top) };
}

/**
 * @param {object} props
 * @param {MenuAt} props.menu
 * @param {Item} props.item
 * @param {(restoreFocus: boolean) => void} props.onClose
 * @param {(item: Item) => void} props.onEdit
 * @param {(item: Item) => void} props.onSelect
 * @param {(item: Item) => unknown} props.onDelete
 */
export function CardMenu({ menu, item, onClose, onEdit, onSelect, onDelete }) {
  const t = useTranslate();
  const { guard, saveItem } = useActions();
  const ref = useRef(/** @type {HTMLDivElement | null} */ (null));
  const [pos, setPos] = useState(/** @type {{ left: number, top: number } | null} */ (null));
  const closeRef = useLatest(onClose);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos(placeMenu(menu.x, menu.y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [menu.x, menu.y]);

  useEffect(() => {
    if (pos) /** @type {HTMLElement | null | undefined} */ (ref.current?.querySelector('[role="menuitem"]'))?.focus();
  }, [pos]);

  // Escape (handled in onKeyDown, so it also gives the focus back) never reaches the hook.
  usePopover({ open: true, onClose: () => closeRef.current(false), root: ref, transient: true });

  /** @param {() => unknown} run */
  const choose = (run) => () => {
    onClose(true);
    run();
  };
  /** @type {(MenuEntry | 'sep')[]} */
  const entries = [
    { key: 'edit', icon: 'edit', label: t('library.menuEdit'), run: () => onEdit(item) },
    {
      key: 'preview',
      icon: 'headphones',
      label: t('common.preview'),
      run: () => guard(() => api.previewItem(item.id)),
    },
    item.favorite
      ? {
          key: 'fav',
          icon: 'starOff',
          label: t('library.unfavorite'),
          run: () => saveItem({ ...item, favorite: false }),
        }
      : { key: 'fav', icon: 'star', label: t('library.favorite'), run: () => saveItem({ ...item, favorite: true }) },
    { key: 'select', icon: 'check', label: t('library.select'), run: () => onSelect(item) },
    'sep',
    { key: 'delete', icon: 'trash', label: t('common.delete'), run: () => onDelete(item), danger: true },
  ];

  /** @param {import('react').KeyboardEvent<HTMLDivElement>} e */
  const onKeyDown = (e) => {
    const all = [...e.currentTarget.querySelectorAll('[role="menuitem"]')].map((el) => /** @type {HTMLElement} */ (el));
    const at = all.findIndex((el) => el === document.activeElement);
    let next = null;
    if (e.key === 'Escape' || isTabKey(e)) {
      e.preventDefault();
      e.stopPropagation();
      onClose(true);
      return;
    }
    if (e.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % all.length;
    else if (e.key === 'ArrowUp') next = at < 0 ? all.length - 1 : (at - 1 + all.length) % all.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = all.length - 1;
    if (next !== null) {
      e.preventDefault();
      e.stopPropagation();
      all[next].focus();
    }
  };

  return (
    <div
      ref={ref}
      className="lib-menu"
      role="menu"
      aria-label={t('library.menuLabel', { name: item.name })}
      style={pos ? { left: pos.left, top: pos.top } : { left: menu.x, top: menu.y, visibility: 'hidden' }}
      onKeyDown={onKeyDown}
      onContextMenu={(e) => e.preventDefault()}
    >
      {entries.map((entry, i) =>
        entry === 'sep' ? (
          <div key={`sep${i}`} className="lib-menu__sep" role="separator" />
        ) : (
          <button
            key={entry.key}
            type="button"
            role="menuitem"
            tabIndex={-1}
            className={`lib-menu__item${entry.danger ? ' lib-menu__item--danger' : ''}`}
            onClick={choose(entry.run)}
          >
            <Icon name={entry.icon} />
            {entry.label}
          </button>
        ),
      )}
    </div>
  );
}
