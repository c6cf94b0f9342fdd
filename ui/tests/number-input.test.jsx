import { afterEach, expect, test } from 'vitest';
import { act, createElement, useState } from 'react';
import { NumberInput } from '../src/design/NumberInput.jsx';
import { render } from './render.js';

afterEach(() => {
  document.body.innerHTML = '';
});

const type = (el, value) =>
  act(async () => {
    const setter = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, 'value').set;
    setter.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
const focus = (el) => act(async () => el.focus());
const blur = (el) => act(async () => el.blur());

// An owner as the settings have them: each typed number is saved at once, rounded to whole
// seconds, and an emptied field falls back to 1; the saved value comes back as the field's value.
function Owner({ locale }) {
  const normalize = (n) => (n === null || Number.isNaN(n) ? 1 : Math.round(n));
  const [value, setValue] = useState(10);
  return createElement(NumberInput, {
    value,
    locale,
    normalize,
    label: 'Seconds',
    onChange: (n) => {
      if (!Number.isNaN(n)) setValue(normalize(n));
    },
  });
}

test.each([
  ['en', '2.5', '3'],
  ['de', '2,5', '3'],
  ['en', '', '1'],
  ['de', '1.500', '1.500'], // a grouped thousand already reads as the value
])('in %s, typed %j stays as typed while focused and reads %j once left', async (locale, typed, left) => {
  const { host } = await render(createElement(Owner, { locale }));
  const field = host.querySelector('input');
  await focus(field);
  await type(field, typed);
  expect(field.value).toBe(typed);
  await blur(field);
  expect(field.value).toBe(left);
});

test('a value from outside replaces the text while the field is not focused', async () => {
  const view = await render(createElement(NumberInput, { value: 4, locale: 'en', label: 'n' }));
  await view.rerender(createElement(NumberInput, { value: 7.5, locale: 'en', label: 'n' }));
  expect(view.host.querySelector('input').value).toBe('7.5');
});

// A whole-number field marks what no whole number reads as while it is typed, before it is left.
test.each([
  ['de', '7,5', true],
  ['en', '7.5', true],
  ['de', 'sieben', true],
  ['de', '7', false],
  ['de', '', false],
])('a whole-number field in %s with %j typed is invalid at once: %s', async (locale, typed, invalid) => {
  const { host } = await render(createElement(NumberInput, { value: 4, locale, label: 'n', numeric: true }));
  const field = host.querySelector('input');
  await focus(field);
  await type(field, typed);
  expect(field.getAttribute('aria-invalid') === 'true').toBe(invalid);
});

// The arrows step a field that has a step, in the language's format, never below its least value;
// text that is no number is left to be mended.
test.each([
  ['de', 0, [], ['ArrowUp', 'ArrowUp', 'ArrowUp'], '0,3', 0.3],
  ['en', 0.2, [], ['ArrowDown', 'ArrowDown', 'ArrowDown'], '0', 0],
  ['en', null, [], ['ArrowUp'], '0.1', 0.1],
  ['de', 1, ['1,25'], ['ArrowUp'], '1,35', 1.35],
  ['en', 1, ['x'], ['ArrowUp'], 'x', undefined],
])('in %s, %j with %j typed and %j pressed reads %j', async (locale, start, typed, presses, shown, last) => {
  const changes = [];
  function Stepped() {
    const [value, setValue] = useState(start);
    return createElement(NumberInput, {
      value,
      locale,
      label: 'Start',
      step: 0.1,
      min: 0,
      onChange: (n) => {
        changes.push(n);
        if (!Number.isNaN(n)) setValue(n);
      },
    });
  }
  const { host } = await render(createElement(Stepped));
  const field = host.querySelector('input');
  await focus(field);
  for (const text of typed) await type(field, text);
  changes.length = 0;
  for (const key of presses)
    await act(async () => field.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true })));
  expect(field.value).toBe(shown);
  expect(changes.at(-1)).toBe(last);
});
