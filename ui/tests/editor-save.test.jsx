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
  const open = async () => {
    const closed = vi.fn();
    const app = await mountApp(<CardEditor item={CARD} onClose={closed} />, {
      items: [CARD],
      signedIn: true,
      handlers: {
        streamer_get: () => STREAMER,
        streamer_patch_menu: () => ({ version: 2, count: 1, items: STREAMER.menu.items }),
      },
    });
    return { app, closed, price: () => document.querySelector('input[aria-label="Tip price"]') };
  };
  const save = () =>
    act(async () => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Save').click());

  // Keys append to what the field shows, so a value put in between would end up in the price.
  test('clearing the price and typing another saves the typed one', async () => {
    const { app, closed, price } = await open();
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

  test('a price field left empty proposes the default price, on leaving it and on Save', async () => {
    const { app, price } = await open();
    await type(price(), '');
    await act(async () => price().dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(price().value).toBe('2');
    await type(price(), '4');
    await type(price(), '');
    await save();
    await settle();
    expect(app.calls('streamer_patch_menu').map((c) => c.args.ops)).toEqual([
      [{ op: 'patch', id: 'a', set: { price: 200 } }],
    ]);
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
