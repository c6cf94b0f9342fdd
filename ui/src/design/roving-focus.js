// @ts-check
// A group of choices that is one Tab stop: the arrow keys move the focus through its radios,
// wrapping, and Home and End go to the ends; choosing stays with Enter, Space or a click, since a
// choice may change the screen around it. The Tab stop is the choice last focused, at first the
// chosen one (or the first).
import { useState } from 'react';

/** @param {import('react').KeyboardEvent<HTMLElement>} e the group's key press */
export function moveAmongRadios(e) {
  const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
  const radios = [...e.currentTarget.querySelectorAll('[role="radio"]')];
  const at = radios.indexOf(/** @type {Element} */ (e.target));
  if (at < 0 || e.altKey || e.ctrlKey || e.metaKey) return;
  let next = -1;
  if (step) next = (at + step + radios.length) % radios.length;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = radios.length - 1;
  if (next < 0) return;
  e.preventDefault();
  /** @type {HTMLElement} */ (radios[next]).focus();
}

/**
 * @template {string} V
 * @param {readonly V[]} values the choices in order
 * @param {V | null | undefined} chosen
 * @returns {(value: V) => { tabIndex: number, onFocus: () => void }} the props of one choice
 */
export function useTabStop(values, chosen) {
  const [stop, setStop] = useState(() => (chosen != null && values.includes(chosen) ? chosen : values[0]));
  return (value) => ({ tabIndex: value === stop ? 0 : -1, onFocus: () => setStop(value) });
}
