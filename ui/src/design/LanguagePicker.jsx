// @ts-check
// The interface language chooser: a trigger and a list box with flags and type-ahead.
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { LanguageList, useTranslate } from '../i18n/index.js';
import { Icon } from './Icon.jsx';
import { usePopover } from './popover.js';
import { FlagPictures } from './flags.js';
import { isTabKey } from '../shared/keys.js';

/** @typedef {{ code: string, label: string, flag: string }} Language */

// The next option after `from` whose label starts with `ch`, wrapping; -1 when none does.
/** @param {readonly Language[]} languages @param {number} from @param {string} ch */
export function typeAhead(languages, from, ch) {
  const c = ch.toLocaleLowerCase();
  for (let step = 1; step <= languages.length; step++) {
    const i = (from + step) % languages.length;
    if (languages[i].label.toLocaleLowerCase().startsWith(c)) return i;
  }
  return -1;
}

const LIST_MAX = 288;
const LIST_MIN = 96;
const LIST_MARGIN = 12;

/**
 * @param {object} props
 * @param {string} props.value the language code chosen
 * @param {(code: string) => void} props.onChange
 * @param {string} [props.labelledBy] the id of the text that names the picker
 * @param {readonly Language[]} [props.languages]
 */
export function LanguagePicker({ value, onChange, labelledBy, languages = LanguageList }) {
  const t = useTranslate();
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  const root = useRef(/** @type {HTMLDivElement | null} */ (null));
  const list = useRef(/** @type {HTMLUListElement | null} */ (null));
  const trigger = useRef(/** @type {HTMLButtonElement | null} */ (null));
  const listId = useId();
  const triggerId = useId();
  const currentIndex = Math.max(
    0,
    languages.findIndex((l) => l.code === value),
  );
  const current = languages[currentIndex];

  const openList = () => {
    setActive(currentIndex);
    setOpen(true);
  };
  const close = (/** @type {boolean} */ focusTrigger) => {
    setOpen(false);
    if (focusTrigger) trigger.current?.focus();
  };
  const choose = (/** @type {number} */ i) => {
    const code = languages[i].code;
    if (code !== value) onChange(code);
    close(true);
  };

  // The list opens on the side of the trigger with more room and never runs past the window.
  const [place, setPlace] = useState(/** @type {{ up: boolean, end: boolean, maxHeight: number } | null} */ (null));
  useLayoutEffect(() => {
    if (!open || !trigger.current) return;
    const r = trigger.current.getBoundingClientRect();
    const below = window.innerHeight - r.bottom - LIST_MARGIN;
    const above = r.top - LIST_MARGIN;
    const up = below < LIST_MAX && above > below;
    // A trigger near the right edge (the settings rows put it there) gets the list's right edge
    // under its own instead.
    const width = list.current?.offsetWidth || 0;
    const end = r.left + width > document.documentElement.clientWidth - LIST_MARGIN;
    setPlace({ up, end, maxHeight: Math.max(LIST_MIN, Math.min(LIST_MAX, up ? above : below)) });
  }, [open]);

  useEffect(() => {
    if (open) list.current?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const el = /** @type {HTMLElement | undefined} */ (list.current?.children[active]);
    const box = list.current;
    if (!el || !box) return;
    if (el.offsetTop < box.scrollTop) box.scrollTop = el.offsetTop;
    else if (el.offsetTop + el.offsetHeight > box.scrollTop + box.clientHeight)
      box.scrollTop = el.offsetTop + el.offsetHeight - box.clientHeight;
  }, [open, active]);

  usePopover({ open, onClose: () => setOpen(false), root, trigger });

  const onTriggerKey = (/** @type {import('react').KeyboardEvent} */ e) => {
    if (!open && ['ArrowDown', 'ArrowUp', 'Enter', ' '].includes(e.key)) {
      e.preventDefault();
      openList();
    }
  };

  const onListKey = (/** @type {import('react').KeyboardEvent} */ e) => {
    const last = languages.length - 1;
    /** @type {Record<string, number>} */
    const moves = { ArrowDown: Math.min(active + 1, last), ArrowUp: Math.max(active - 1, 0), Home: 0, End: last };
    if (e.key in moves) {
      e.preventDefault();
      setActive(moves[e.key]);
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      choose(active);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close(true);
    } else if (isTabKey(e)) {
      close(false);
    } else if (e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) {
      const i = typeAhead(languages, active, e.key);
      if (i >= 0) setActive(i);
    }
  };

  const flag = (/** @type {Language} */ l) => (
    <img className="lang-flag" src={FlagPictures[l.flag]} alt="" width="24" height="24" />
  );
  const labelProps = labelledBy
    ? { 'aria-labelledby': `${labelledBy} ${triggerId}-label` }
    : { 'aria-label': `${t('settings.language')}: ${current.label}` };

  return (
    <div className="lang-picker" ref={root}>
      <button
        ref={trigger}
        type="button"
        className="lang-trigger"
        aria-haspopup="listbox"
        aria-expanded={open}
        // The list is in the page only while open: a closed picker names no element.
        aria-controls={open ? listId : undefined}
        {...labelProps}
        onClick={() => (open ? close(false) : openList())}
        onKeyDown={onTriggerKey}
      >
        {flag(current)}
        <span id={`${triggerId}-label`} lang={current.code}>
          {current.label}
        </span>
        <span aria-hidden="true">▾</span>
      </button>
      {open && (
        <ul
          ref={list}
          id={listId}
          className={`lang-list${place?.up ? ' lang-list--up' : ''}${place?.end ? ' lang-list--end' : ''}`}
          style={place ? { maxHeight: place.maxHeight } : undefined}
          role="listbox"
          tabIndex={-1}
          aria-activedescendant={`${listId}-${active}`}
          onKeyDown={onListKey}
        >
          {languages.map((l, i) => (
            <li
              key={l.code}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={l.code === current.code}
              className={`lang-option${i === active ? ' is-active' : ''}`}
              onMouseMove={() => setActive(i)}
              onClick={() => choose(i)}
            >
              {flag(l)}
              <span lang={l.code} className="grow">
                {l.label}
              </span>
              {l.code === current.code && <Icon name="check" />}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
