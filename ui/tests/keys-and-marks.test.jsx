// The settings window's closing keys, the main window's quit key, and a refused number's mark
// following what is typed.
import { afterEach, expect, test, vi } from 'vitest';
import { act } from 'react';
import { render } from './render.js';
import { IntegerField } from '../src/design/SettingFields.jsx';
import { closesWindow } from '../src/settings/close-keys.js';
import { quitsApp } from '../src/shell/quit-key.js';

afterEach(() => {
  document.body.innerHTML = '';
});

/** @param {Partial<KeyboardEventInit> & { target?: Element, prevented?: boolean }} init */
function key({ target = document.body, prevented = false, ...init }) {
  const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  if (prevented) e.preventDefault();
  Object.defineProperty(e, 'target', { value: target });
  return e;
}
const element = (html) => {
  const host = document.createElement('div');
  host.innerHTML = html;
  document.body.append(host);
  return host.firstElementChild;
};

test.each([
  ['Ctrl+W', true, { key: 'w', code: 'KeyW', ctrlKey: true }],
  ['Ctrl+W on a Cyrillic layout', true, { key: 'ц', code: 'KeyW', ctrlKey: true }],
  // On AZERTY the key in W's place types "z": Ctrl+Z is an undo, not a close.
  ['Ctrl+Z in W’s place', false, { key: 'z', code: 'KeyW', ctrlKey: true }],
  ['Ctrl+Shift+W', false, { key: 'W', code: 'KeyW', ctrlKey: true, shiftKey: true }],
  ['W alone', false, { key: 'w', code: 'KeyW' }],
  ['Escape on the page', true, { key: 'Escape' }],
  ['Escape on a switch', true, { key: 'Escape', target: '<input type="checkbox">' }],
  ['Escape in a text field', false, { key: 'Escape', target: '<input type="text">' }],
  ['Escape in a text area', false, { key: 'Escape', target: '<textarea></textarea>' }],
  ['Escape a dialog took', false, { key: 'Escape', prevented: true }],
  ['Ctrl+W a capture field took', false, { key: 'w', code: 'KeyW', ctrlKey: true, prevented: true }],
])('%s closes the settings window: %s', (_, closes, init) => {
  const target = typeof init.target === 'string' ? element(init.target) : undefined;
  expect(closesWindow(key({ ...init, target }))).toBe(closes);
});

test.each([
  ['Ctrl+Q', true, { key: 'q', code: 'KeyQ', ctrlKey: true }],
  ['Ctrl+Q on a Cyrillic layout', true, { key: 'й', code: 'KeyQ', ctrlKey: true }],
  // On AZERTY the key in Q's place types "a": Ctrl+A selects, it never quits.
  ['Ctrl+A in Q’s place', false, { key: 'a', code: 'KeyQ', ctrlKey: true }],
  ['Ctrl+Q on AZERTY, in A’s place', true, { key: 'q', code: 'KeyA', ctrlKey: true }],
  ['Ctrl+Shift+Q', false, { key: 'Q', code: 'KeyQ', ctrlKey: true, shiftKey: true }],
  ['Q alone', false, { key: 'q', code: 'KeyQ' }],
  ['Ctrl+Q held down', false, { key: 'q', code: 'KeyQ', ctrlKey: true, repeat: true }],
  ['Ctrl+Q a capture field took', false, { key: 'q', code: 'KeyQ', ctrlKey: true, prevented: true }],
])('%s quits from the main window: %s', (_, quits, init) => {
  expect(quitsApp(key(init))).toBe(quits);
});

test('a refused number loses its mark as soon as the text typed over it is a good one', async () => {
  const onCommit = vi.fn();
  const { host } = await render(
    <IntegerField value={10} min={1} max={60} label="Minutes" invalid="1 to 60" onCommit={onCommit} />,
  );
  const input = host.querySelector('input');
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const typeIn = (text) =>
    act(async () => {
      set.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  await act(async () => input.focus());
  await typeIn('7.5');
  await act(async () => input.blur());
  expect(input.getAttribute('aria-invalid')).toBe('true');
  await act(async () => input.focus());
  // Still no whole number in range: the mark stays.
  await typeIn('75');
  expect(input.getAttribute('aria-invalid')).toBe('true');
  await typeIn('20');
  expect(input.getAttribute('aria-invalid')).toBe(null);
  expect(host.querySelector('[role="alert"]')).toBe(null);
  expect(onCommit).not.toHaveBeenCalled();
});
