// The placeholder chips of the caption and speech templates, and the switch both share that
// remembers the last template while the editor is open.
import { useState } from 'react';
import { useTranslate } from '../i18n/index.js';
import { clock } from '../shared/clock.js';
import { Placeholders } from './card-rules.js';

/** @typedef {import('react').RefObject<HTMLInputElement | null>} InputRef */

// Placeholder chips that insert at the input's caret without taking the focus.
/** @param {{ input: InputRef, value: string | undefined, onChange: (text: string) => void }} props */
export function PlaceholderChips({ input, value, onChange }) {
  const t = useTranslate();
  const insert = (/** @type {string} */ token) => {
    const el = input.current;
    const text = String(value ?? '');
    const had = el && el.dataset.selected === '1';
    const start = had ? (el.selectionStart ?? text.length) : text.length;
    const end = had ? (el.selectionEnd ?? text.length) : text.length;
    onChange(text.slice(0, start) + token + text.slice(end));
    const caret = start + token.length;
    clock.frame(() => {
      if (!el) return;
      el.focus();
      el.setSelectionRange(caret, caret);
    });
  };
  return (
    <div className="row editor-chips">
      {Placeholders.map((p) => (
        <button
          key={p}
          type="button"
          className="chip mono"
          aria-label={t('editor.insert', { token: p })}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => insert(p)}
        >
          {p}
        </button>
      ))}
    </div>
  );
}

// Only a caret the user placed counts; before that, chips append.
export const markSelection = (/** @type {import('react').SyntheticEvent<HTMLInputElement>} */ e) => {
  e.currentTarget.dataset.selected = '1';
};

// Caption and speech share the switch that remembers the last value while the editor is open.
/** @template T @param {T | null} current @param {T} fallback */
export function useRemembered(current, fallback) {
  return useState(() => current || fallback);
}
