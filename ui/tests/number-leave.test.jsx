// What a number field shows once it is left: a text that reads as its value stays as typed,
// unless it looks like another number in this language.
import { afterEach, expect, test } from 'vitest';
import { act, useState } from 'react';
import { render } from './render.js';
import { NumberInput } from '../src/design/NumberInput.jsx';

afterEach(() => {
  document.body.innerHTML = '';
});

function Owned({ locale }) {
  const [value, setValue] = useState(/** @type {number | null} */ (5));
  return <NumberInput value={value} locale={locale} onChange={(n) => Number.isNaN(n) || setValue(n)} />;
}

const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
async function typeAndLeave(input, text) {
  await act(async () => input.focus());
  await act(async () => {
    set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => input.blur());
  return input.value;
}

test.each([
  // A "." where the language groups with a space reads as a decimal point: the 1 it read shows.
  ['sv', '1.000', '1'],
  ['cs', '1.000', '1'],
  ['uk', '12.500', '12,5'],
  // Where "." is the decimal sign or the grouping, the text already says what it reads as.
  ['en', '1.000', '1.000'],
  ['de', '1.000', '1.000'],
  ['sv', '2.5', '2.5'],
  ['sv', '1 000', '1 000'],
])('in %s "%s" shows "%s" once left', async (locale, text, shown) => {
  const { host } = await render(<Owned locale={locale} />);
  expect(await typeAndLeave(host.querySelector('input'), text)).toBe(shown);
});
