import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { act } from 'react';
import { setClock } from '../src/shared/clock.js';
import { TipMenuEditor } from '../src/viewers/tipmenu/TipMenuEditor.jsx';
import { installFakeHost } from './fake-host.js';
import { mountApp } from './app-host.jsx';
import { installManualClock } from './manual-clock.js';
import { settle } from './render.js';

let time;

beforeEach(() => {
  localStorage.clear();
  time = installManualClock();
});
afterEach(() => {
  setClock();
  delete window.__quibbet;
  document.body.innerHTML = '';
});

const advance = (ms) => act(() => time.advance(ms));

const STREAMER = {
  email: 'ann@example.com',
  slug: 'ann',
  connect: { currency: 'eur' },
  menu: { version: 1, count: 1, items: [{ id: 'a', kind: 'meme', name: 'Horn', price: 300, enabled: true }] },
  settings: { ttsPrice: 200 },
};

const mount = async (locale = 'en') => {
  const app = await mountApp(
    <TipMenuEditor streamer={STREAMER} currency="EUR" locale={locale} callToAction={null} onOpen={() => {}} />,
    {
      items: [{ id: 'a', name: 'Horn', emoji: '📯', tags: [], triggers: [] }],
    },
  );
  return app.view;
};

function type(input, text) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  return act(async () => {
    set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const priceInput = () =>
  document.querySelector('.lib-row .viewers-price input, tr .viewers-price input, .viewers-price input');
const patches = (host) => host.calls.filter((c) => c.cmd === 'streamer_patch_menu').map((c) => c.args);

describe('tip menu editor', () => {
  test('typing a price patches once, 500 ms after the last key', async () => {
    const host = installFakeHost({ handlers: { streamer_patch_menu: () => ({ version: 2, count: 1, items: [] }) } });
    await mount();
    await settle();
    const input = priceInput();
    await act(async () => input.focus());
    for (const v of ['4', '4.5', '4.50']) {
      await type(input, v);
      await advance(200);
    }
    expect(patches(host)).toEqual([]);
    await advance(500);
    expect(patches(host)).toEqual([{ ops: [{ op: 'patch', id: 'a', set: { price: 450 } }], settings: null }]);
  });

  test('below the floor on blur shows the service value and sends nothing', async () => {
    const host = installFakeHost();
    await mount();
    const input = priceInput();
    await act(async () => input.focus());
    await type(input, '0.5');
    expect(input.closest('label').className).toContain('is-low');
    await act(async () => input.blur());
    await advance(1000);
    expect(priceInput().value).toBe('3.00');
    expect(patches(host)).toEqual([]);
  });

  // A decimal comma is a price where the language writes one; text that is no price stays as typed
  // with a line saying how to write one, and nothing is sent for it.
  test.each([
    ['fr', '2,5', 250],
    ['fr', '1 000,50', 100050],
    ['de', '2.5', 250],
    ['pl', '2,5', 250],
    ['en', '2.5', 250],
    ['en', '2,5', null],
    ['fr', 'abc', null],
  ])('in %s, "%s" sends %s', async (locale, text, minor) => {
    const host = installFakeHost({ handlers: { streamer_patch_menu: () => ({ version: 2, count: 1, items: [] }) } });
    await mount(locale);
    const input = priceInput();
    await act(async () => input.focus());
    await type(input, text);
    await advance(500);
    await act(async () => input.blur());
    await advance(1000);
    expect(priceInput().value).toBe(text);
    if (minor === null) {
      expect(patches(host)).toEqual([]);
      expect(input.getAttribute('aria-invalid')).toBe('true');
      expect(input.closest('label').querySelector('.error-text').textContent).toMatch(/^That isn’t a price/);
    } else {
      expect(patches(host)).toEqual([{ ops: [{ op: 'patch', id: 'a', set: { price: minor } }], settings: null }]);
      expect(input.getAttribute('aria-invalid')).toBeNull();
    }
  });

  // Keys append to what the field shows, so a value put in between would end up in the price.
  test('clearing a price and typing another sends the typed one; a field left empty shows the service value', async () => {
    const host = installFakeHost({ handlers: { streamer_patch_menu: () => ({ version: 2, count: 1, items: [] }) } });
    await mount();
    const input = priceInput();
    await act(async () => input.focus());
    await type(input, '');
    expect(input.value).toBe('');
    await type(input, `${input.value}5`);
    expect(input.value).toBe('5');
    await advance(500);
    expect(patches(host)).toEqual([{ ops: [{ op: 'patch', id: 'a', set: { price: 500 } }], settings: null }]);

    const voice = document.querySelector('input[aria-label="Voice add-on price"]');
    await act(async () => voice.focus());
    await type(voice, '');
    expect(voice.value).toBe('');
    await act(async () => voice.blur());
    await advance(1000);
    expect(voice.value).toBe('2.00');
    expect(patches(host)).toHaveLength(1);
  });

  test('a draft left by a closed editor is sent on the next open', async () => {
    const host = installFakeHost({ handlers: { streamer_patch_menu: () => new Promise(() => {}) } });
    const first = await mount();
    await type(priceInput(), '5');
    await first.unmount();
    expect(patches(host)).toEqual([]);
    await mount();
    await advance(0);
    expect(patches(host)).toEqual([{ ops: [{ op: 'patch', id: 'a', set: { price: 500 } }], settings: null }]);
  });
});

// As in the card editor: the bulk sale only while the tips preview is on, where the sale shows.
test.each([
  [false, []],
  [true, ['💎 Sell for tips', 'Stop selling']],
])('with the tips preview %s the selection bar offers %j', async (tipsEnabled, selling) => {
  const { SelectionBar } = await import('../src/board/BoardFrame.jsx');
  const nothing = () => {};
  await mountApp(
    <SelectionBar
      selection={['a']}
      anyVisible
      onSelectAll={nothing}
      onSell={nothing}
      onStopSelling={nothing}
      onDelete={nothing}
      onDone={nothing}
    />,
    {
      signedIn: true,
      settings: { tipsEnabled },
      handlers: { streamer_get: () => ({ slug: 'ann', connect: { currency: 'eur' }, settings: { language: 'en' } }) },
    },
  );
  const texts = [...document.querySelectorAll('.lib-selectbar button')].map((b) => b.textContent);
  expect(texts.filter((x) => /sell/i.test(x))).toEqual(selling);
});
