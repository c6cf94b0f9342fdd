// What the card editor's Save sends to the tip menu when the card is sold there.
import { act } from 'react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { CardEditor } from '../src/editor/CardEditor.jsx';
import { mountApp } from './app-host.jsx';
import { settle } from './render.js';

// jsdom draws no pictures: a thumbnail names the address it was made from.
vi.mock('../src/app/thumbs.js', async (importOriginal) => ({
  ...(await importOriginal()),
  makeThumbnail: async (url, kind) => `thumb:${kind}:${url}`,
}));

afterEach(() => {
  delete window.__quibbet;
  document.body.innerHTML = '';
});

const CARD = {
  id: 'a',
  name: 'Horn',
  emoji: '📯',
  tags: [],
  triggers: [],
  obsActions: [],
  sound: { file: 'horn.mp3', volume: 1, gainDb: 0, startMs: 0, endMs: null, durationMs: 1000 },
  visual: {
    source: { type: 'file', file: 'horn.png', kind: 'image' },
    animation: 'pop',
    position: 'random',
    scale: 0.5,
    durationMs: null,
    chromaKey: null,
  },
};

const STREAMER = {
  slug: 'ann',
  connect: { currency: 'eur' },
  menu: {
    version: 1,
    count: 1,
    items: [
      { id: 'a', kind: 'meme', name: 'Horn', emoji: '📯', thumb: 'thumb:old', price: 300, enabled: true, tts: false },
    ],
  },
  settings: { language: 'en' },
};

function type(input, text) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  return act(async () => {
    set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

test('a sold card whose emoji changes gets a thumbnail of its picture file from the local server', async () => {
  const closed = vi.fn();
  const app = await mountApp(<CardEditor item={CARD} onClose={closed} />, {
    items: [CARD],
    signedIn: true,
    status: { serverBase: 'http://127.0.0.1:7840' },
    handlers: {
      streamer_get: () => STREAMER,
      streamer_patch_menu: () => ({ version: 2, count: 1, items: STREAMER.menu.items }),
    },
  });
  await type(document.querySelector('input[aria-label="Emoji"]'), '🎺');
  const save = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Save');
  await act(async () => save.click());
  await settle();
  expect(app.calls('streamer_patch_menu').map((c) => c.args.ops)).toEqual([
    [{ op: 'patch', id: 'a', set: { emoji: '🎺', thumb: 'thumb:image:http://127.0.0.1:7840/media/horn.png' } }],
  ]);
  expect(closed).toHaveBeenCalled();
});

describe('the tip price keeps what is typed', () => {
  const open = async (language = 'en') => {
    const closed = vi.fn();
    const app = await mountApp(<CardEditor item={CARD} onClose={closed} />, {
      items: [CARD],
      signedIn: true,
      settings: { tipsEnabled: true, language },
      handlers: {
        // The account already speaks the language: no update of it in between.
        streamer_get: () => ({ ...STREAMER, settings: { language } }),
        streamer_patch_menu: () => ({ version: 2, count: 1, items: STREAMER.menu.items }),
      },
    });
    return { app, closed, price: () => document.querySelector('.editor-inline--tip input.input') };
  };
  // The Save button of the editor's footer, in any language.
  const save = () => act(async () => document.querySelector('.modal-foot button.btn--yellow').click());
  const leave = (input) => act(async () => input.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));

  // Keys append to what the field shows, so a value put in between would end up in the price.
  test('clearing the price and typing another saves the typed one', async () => {
    const { app, closed, price } = await open();
    expect(price().value).toBe('3.00');
    await type(price(), '');
    expect(price().value).toBe('');
    await type(price(), `${price().value}5`);
    expect(price().value).toBe('5');
    await save();
    await settle();
    expect(app.calls('streamer_patch_menu').map((c) => c.args.ops)).toEqual([
      [{ op: 'patch', id: 'a', set: { price: 500 } }],
    ]);
    expect(closed).toHaveBeenCalled();
  });

  // A price is read with the language's decimal and grouping signs, and "." in every language;
  // text that is none stays as typed, says so, and keeps Save from sending any price.
  test.each([
    ['fr', '2,5', 250],
    ['fr', '2.5', 250],
    ['fr', '1 000,50', 100050],
    ['fr', 'abc', null],
    ['de', '2,5', 250],
    ['de', '2.5', 250],
    ['de', '1 000,50', 100050],
    ['de', 'abc', null],
    ['pl', '2,5', 250],
    ['pl', '2.5', 250],
    ['pl', '1 000,50', 100050],
    ['pl', 'abc', null],
    ['en', '2,5', null],
    ['en', '2.5', 250],
    ['en', '1 000,50', null],
    ['en', 'abc', null],
  ])('in %s, "%s" saves %s', async (language, text, minor) => {
    const { app, closed, price } = await open(language);
    await type(price(), text);
    await leave(price());
    expect(price().value).toBe(text);
    expect(price().getAttribute('aria-invalid')).toBe(minor === null ? 'true' : null);
    await save();
    await settle();
    const sent = app.calls('streamer_patch_menu').map((c) => c.args.ops);
    if (minor === null) {
      expect(sent).toEqual([]);
      expect(closed).not.toHaveBeenCalled();
      expect(document.getElementById(price().getAttribute('aria-describedby')).textContent).toMatch(/1.?234.50/);
    } else {
      expect(sent).toEqual([[{ op: 'patch', id: 'a', set: { price: minor } }]]);
      expect(closed).toHaveBeenCalled();
    }
  });

  test('in French the price shows as French writes it', async () => {
    const { price } = await open('fr');
    expect(price().value).toBe('3,00');
  });

  test('a price field left empty stays empty and keeps Save from sending a price of its own', async () => {
    const { app, closed, price } = await open();
    await type(price(), '');
    await leave(price());
    expect(price().value).toBe('');
    await save();
    await settle();
    expect(app.calls('streamer_patch_menu')).toEqual([]);
    expect(closed).not.toHaveBeenCalled();
    expect(document.querySelector('.editor-error').textContent).toBe('Every price must be at least €2.00.');
  });

  test('with the tips preview off the card editor offers no selling', async () => {
    const closed = vi.fn();
    await mountApp(<CardEditor item={CARD} onClose={closed} />, {
      items: [CARD],
      signedIn: true,
      settings: { tipsEnabled: false },
      handlers: { streamer_get: () => STREAMER },
    });
    expect(document.querySelector('.editor-inline--tip')).toBeNull();
    expect(document.body.textContent).not.toContain('Sell for tips');
  });
});

test('with another streaming app than OBS, the OBS actions a card holds show with a note and can be removed', async () => {
  const card = { ...CARD, obsActions: [{ type: 'switchScene', scene: 'BRB', revert: true }] };
  const closed = vi.fn();
  const app = await mountApp(<CardEditor item={card} onClose={closed} />, {
    items: [card],
    settings: { streamApp: 'other' },
  });
  const row = [...document.querySelectorAll('.editor-row')].find((r) =>
    r.textContent.startsWith('In OBS while it plays'),
  );
  expect(row.textContent).toContain('Switch scene');
  expect(row.querySelector('input').value).toBe('BRB');
  expect(row.textContent).toContain('These run only while your streaming app is OBS Studio');
  expect(row.textContent).not.toContain('Add OBS action');
  await act(async () => row.querySelector('button[aria-label="Remove action"]').click());
  await act(async () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Save').click());
  await settle();
  expect(app.calls('save_item').map((c) => c.args.item.obsActions)).toEqual([[]]);
  expect(app.calls('obs_targets')).toEqual([]);
  expect(closed).toHaveBeenCalled();
});

test('a file its newest play found gone is marked on its line, beside Replace; a later full play clears the mark', async () => {
  const gone = {
    at: 1,
    itemId: 'a',
    itemName: 'Horn',
    outcome: 'played',
    detail: 'err.mediaMissing{"files":"horn.mp3"}',
  };
  const app = await mountApp(<CardEditor item={CARD} onClose={() => {}} />, { items: [CARD], activity: [gone] });
  const soundRow = () =>
    [...document.querySelectorAll('.editor-row')].find(
      (r) => r.querySelector('.editor-row-label').textContent === 'Sound',
    );
  const line = () => [...soundRow().querySelector('.editor-meta').children].map((c) => c.textContent.trim());
  expect(line()).toEqual(['horn.mp3', 'File missing: replace it to play it again']);
  expect([...soundRow().querySelectorAll('button')].map((b) => b.textContent)).toContain('Replace file');
  // The picture file was there: its line is unmarked.
  expect(document.querySelectorAll('.editor-missing')).toHaveLength(1);
  await act(async () =>
    app.host.emit('activity', { at: 2, itemId: 'a', itemName: 'Horn', outcome: 'played', detail: '' }),
  );
  await settle();
  expect(line()).toEqual(['horn.mp3', '1.0 s long', 'Loudness-matched: 0 dB']);
});
