import { describe, expect, test } from 'vitest';
import { diffSettings, mergeSettings } from '../src/app/settings-merge.js';
import {
  currencyDecimals,
  defaultPrices,
  formatAmount,
  formatMoney,
  halfMinimumTip,
  minimumTip,
  readAmount,
  toMinorUnits,
} from '../src/shared/money.js';
import { toastPieces } from '../src/app/ToastStack.jsx';
import { asSentences } from '../src/app/FileDrop.jsx';
import { applyMenuOps, menuEntryForCard, menuHasRoom } from '../src/shared/menu-ops.js';
import { cardMenuEntry } from '../src/shared/card-menu.js';
import { wholeInRange } from '../src/design/SettingFields.jsx';
import { readNumber } from '../src/design/NumberInput.jsx';
import { formatNumber, numberText } from '../src/i18n/numbers.js';
import { toApiError } from '../src/shared/api-error.js';
import { tipPageReady } from '../src/shared/streamer.js';
import { errorToastText, outcomeToastText } from '../src/app/report-error.js';
import { clickSelection, moveOrder, visibleCards } from '../src/board/visible.js';
import { statusProblems } from '../src/shell/status-problems.js';
import { placeMenu } from '../src/board/CardMenu.jsx';
import { makeTranslator } from '../src/i18n/index.js';
import { detectLinux, detectMac } from '../src/i18n/platform.js';
import { downloadPlatform } from '../src/shell/UpdateRequiredNotice.jsx';
import { Part, fillParts } from '../src/app/parts.jsx';
import { WindowParts } from '../src/screens.jsx';

const t = makeTranslator('en');

describe('settings save helpers', () => {
  test('diff keeps only changed keys, recursing into objects but not lists', () => {
    const base = { volume: 1, audio: { stream: 'overlay', monitor: true }, blocked: ['a'] };
    const next = { volume: 1, audio: { stream: 'overlay', monitor: false }, blocked: ['a', 'b'] };
    expect(diffSettings(base, next)).toEqual({ audio: { monitor: false }, blocked: ['a', 'b'] });
    expect(diffSettings(base, base)).toEqual({});
  });
  test('merge applies a diff to the newest record', () => {
    const newest = { volume: 0.5, audio: { stream: 'device', monitor: true }, blocked: ['x', 'y'] };
    expect(mergeSettings(newest, { audio: { monitor: false }, blocked: [], remote: { enabled: true } })).toEqual({
      volume: 0.5,
      audio: { stream: 'device', monitor: false },
      blocked: [],
      remote: { enabled: true },
    });
    expect(newest.audio.monitor).toBe(true);
  });
});

describe('money', () => {
  test.each([
    ['ISK', { meme: 20000, text: 30000, shout: 50000, tts: 20000 }],
    ['KWD', { meme: 1000, text: 1500, shout: 2500, tts: 1000 }],
    ['GBP', { meme: 200, text: 300, shout: 500, tts: 200 }],
    ['usd', { meme: 300, text: 400, shout: 600, tts: 200 }],
  ])('default prices of %s', (code, prices) => expect(defaultPrices(code)).toEqual(prices));

  test('decimals, minimums and rounding', () => {
    expect([currencyDecimals('JPY'), currencyDecimals('kwd'), currencyDecimals('eur')]).toEqual([0, 3, 2]);
    expect([minimumTip('HUF'), minimumTip('xyz'), halfMinimumTip('huf')]).toEqual([17500, 200, 8750]);
    expect(toMinorUnits(12.345, 'eur')).toBe(1235);
  });

  test('formatting follows the currency decimals; a refused code falls back', () => {
    expect(formatMoney(1234, 'jpy', 'en')).toBe('¥1,234');
    expect(formatMoney(1234, 'kwd', 'en')).toMatch(/1\.234/);
    expect(formatMoney(500, '', 'en')).toBe('5 ');
  });
});

describe('typed amounts', () => {
  // The language's decimal and grouping signs, "." everywhere, spaces as grouping; null for
  // nothing typed, NaN for text that is no amount.
  test.each([
    [
      'fr',
      ['2,5', '2.5', '1 000,50', 'abc', '1\u202f000,5', ' 7 ', '', '5,', '-1', '2,5,3'],
      [2.5, 2.5, 1000.5, NaN, 1000.5, 7, null, 5, NaN, NaN],
    ],
    ['de', ['2,5', '2.5', '1 000,50', 'abc', '1.000,50', '1.000', '1.5'], [2.5, 2.5, 1000.5, NaN, 1000.5, 1000, 1.5]],
    ['pl', ['2,5', '2.5', '1 000,50', 'abc', '1\u00a0000,50'], [2.5, 2.5, 1000.5, NaN, 1000.5]],
    [
      'en',
      ['2,5', '2.5', '1 000,50', 'abc', '1,000.50', '1,000', '.5', '1 000.50'],
      [NaN, 2.5, NaN, NaN, 1000.5, 1000, 0.5, 1000.5],
    ],
  ])('in %s', (locale, texts, amounts) => {
    expect(texts.map((text) => readAmount(text, locale))).toEqual(amounts);
  });

  test('an amount is written in the language with the currency decimals, and reads back', () => {
    const shown = ['fr', 'de', 'pl', 'en'].map((l) => formatAmount(100050, 'eur', l));
    expect(shown).toEqual(['1\u202f000,50', '1.000,50', '1000,50', '1,000.50']);
    expect(['fr', 'de', 'pl', 'en'].map((l, i) => readAmount(shown[i], l))).toEqual([1000.5, 1000.5, 1000.5, 1000.5]);
    expect([formatAmount(1234, 'jpy', 'fr'), formatAmount(1234, 'kwd', 'en')]).toEqual(['1\u202f234', '1.234']);
  });
});

describe('toast text', () => {
  test('a path is a piece of its own, without the sentence mark after it; a slash inside a word is none', () => {
    const home = '/home/streamer-with-a-long-name/.local/share/app.quibbet.desktop';
    expect(toastPieces(`${home} 所在的磁盘已满。`)).toEqual([
      { text: home, path: true },
      { text: ' 所在的磁盘已满。', path: false },
    ]);
    expect(toastPieces(`Saved to ${home}/s1.csv.`)).toEqual([
      { text: 'Saved to ', path: false },
      { text: `${home}/s1.csv`, path: true },
      { text: '.', path: false },
    ]);
    expect(toastPieces('Kept “C:\\Users\\Ann\\x.json” aside')[1]).toEqual({
      text: 'C:\\Users\\Ann\\x.json',
      path: true,
    });
    expect(toastPieces('Plays and/or shows')).toEqual([{ text: 'Plays and/or shows', path: false }]);
  });
});

describe('tip menu helpers', () => {
  const entries = [
    { id: 't1', kind: 'text', name: 'Shout' },
    { id: 'a', name: 'A' },
    { id: 'b', kind: 'meme', name: 'B' },
  ];
  test('ops apply in order and text entries stay last', () => {
    const out = applyMenuOps(entries, [
      { op: 'order', ids: ['t1', 'nope', 'b'] },
      { op: 'patch', id: 'a', set: { enabled: false } },
      { op: 'upsert', item: { id: 'c', kind: 'meme', name: 'C' } },
      { op: 'remove', id: 'zzz' },
    ]);
    expect(out.map((e) => e.id)).toEqual(['b', 'a', 'c', 't1']);
    expect(out[1].enabled).toBe(false);
  });
  test('a card name is cut at 40 whole characters', () => {
    const name = 'x'.repeat(39) + '😀' + 'tail';
    expect(cardMenuEntry({ id: 'a', name }, 300).name).toBe('x'.repeat(39) + '😀');
    expect(menuEntryForCard({ id: 'a', name: 'A', emoji: '' }, 'SEK', 2500)).toMatchObject({
      price: 2500,
      emoji: null,
      kind: 'meme',
    });
  });
  test('room on the menu', () => {
    const full = Array.from({ length: 24 }, (_, i) => ({ id: `m${i}` }));
    expect(menuHasRoom({ id: 'new' }, full)).toBe(false);
    expect(menuHasRoom({ id: 'm1' }, full.slice(0, 5))).toBe(false);
    expect(menuHasRoom({ id: 'new' }, [...full.slice(0, 23), { id: 't', kind: 'text' }])).toBe(true);
  });
});

test.each([
  ['007', 'en', 7],
  ['7.0', 'en', 7],
  [' 100 ', 'en', 100],
  ['7,0', 'de', 7],
  ['7.5', 'en', null],
  ['7,5', 'fr', null],
  ['abc', 'en', null],
  ['101', 'en', null],
  ['1.000', 'de', null],
  ['', 'en', null],
])('integer field reads %j in %s as %j', (text, lang, n) =>
  expect(wholeInRange(readNumber(text, lang), 1, 100)).toBe(n),
);

test.each([
  ['2,5', 'de', 2.5],
  ['2.5', 'de', 2.5],
  ['2,5', 'pl', 2.5],
  ['2,5', 'en', NaN],
  ['-3', 'en', -3],
  ['\u22123,5', 'fr', -3.5],
  ['-', 'en', NaN],
  ['12s', 'de', NaN],
  ['  ', 'de', null],
])('a number field reads %j in %s as %j', (text, lang, n) => expect(readNumber(text, lang)).toBe(n));

test('numbers are written as the language writes them', () => {
  expect(formatNumber(1.2, 'de', { decimals: 1 })).toBe('1,2');
  expect(formatNumber(1.25, 'en', { decimals: 1 })).toBe('1.3');
  expect(formatNumber(0.5, 'fr', { percent: true })).toMatch(/^50[\u00a0\u202f]%$/);
  expect(formatNumber(2.5, 'de', { maxDecimals: 1, signed: true })).toBe('+2,5');
  expect(numberText(1234.5, 'de')).toBe('1234,5');
  expect(numberText(null, 'de')).toBe('');
});

test('api errors and the tip page', () => {
  expect(toApiError({ code: 'bad_price', message: 'low', floor: 300 })).toEqual({
    code: 'bad_price',
    message: 'low',
    floor: 300,
  });
  expect(toApiError('boom')).toEqual({ code: 'server', message: 'boom' });
  const streamer = { slug: 'me', connect: { status: 'active', chargesEnabled: true }, menu: { count: 1 } };
  expect(tipPageReady(true, streamer)).toBe(true);
  expect(tipPageReady(true, { ...streamer, menu: { count: 0 } })).toBe(false);
});

describe('error and outcome toasts', () => {
  test.each([
    ['err.portInUse', t('connections.obs.noServer')],
    ['err.noOverlay', t('connections.obs.noOverlay', { app: 'OBS Studio' })],
    ['err.obsPassword', t('err.obsPassword')],
    ['offline', t('outcome.offline')],
    ['something odd', 'fallback'],
  ])('%s', (failure, text) => expect(errorToastText(failure, 'fallback', t, { streamApp: 'obs' })).toBe(text));

  test('outcomes', () => {
    expect(outcomeToastText('queued', t, {})).toBeNull();
    expect(outcomeToastText('played', t, {})).toBeNull();
    expect(outcomeToastText('cooldown:3 s left', t, {})).toBe(
      t('play.notPlayed', { reason: `${t('outcome.cooldown')}: 3 s left` }),
    );
    expect(outcomeToastText('offline', t, { streamApp: 'obs' })).toBe(t('play.offline', { app: 'OBS Studio' }));
  });
});

describe('board lists', () => {
  const c = (id, favorite = false) => ({ id, name: id, favorite, tags: [] });
  test('favourites first; a move re-fills only the moved group', () => {
    const items = [c('n1'), c('f1', true), c('n2'), c('f2', true), c('n3')];
    const visible = visibleCards(items, {});
    expect(visible.map((x) => x.id)).toEqual(['f1', 'f2', 'n1', 'n2', 'n3']);
    expect(moveOrder(items, visible, 'n3', 2)).toEqual(['n3', 'f1', 'n1', 'f2', 'n2']);
    expect(moveOrder(items, visible, 'f2', 4)).toBeNull(); // already last of its group
    expect(moveOrder(items, visible, 'f2', 0)).toEqual(['n1', 'f2', 'n2', 'f1', 'n3']);
  });
  test('shift without an anchor toggles only the clicked card; with one, adds the range', () => {
    const visible = ['a', 'b', 'c', 'd'].map((id) => c(id));
    let r = clickSelection(new Set(), visible, null, 'c', true);
    expect([...r.selected]).toEqual(['c']);
    r = clickSelection(r.selected, visible, 'c', 'a', true);
    expect([...r.selected].sort()).toEqual(['a', 'b', 'c']);
    expect(r.anchor).toBe('c');
  });
});

test('status problems: the overlay problem stands in for a missed meme', () => {
  const now = 1_000_000_000;
  const activity = [{ outcome: 'offline', at: now - 5 * 60000 }];
  const status = { overlayClients: 0, audio: { missing: ['Cable'] }, obs: { state: 'off' } };
  const settings = { streamApp: 'obs', audio: { stream: 'device', streamDevice: '' } };
  const ids = (s) => statusProblems({ status: s, settings, activity, now, t }).map((p) => p.id);
  expect(ids(status)).toEqual(['overlay', 'audio', 'device', 'obs']);
  expect(ids({ ...status, overlayClients: 2 })).toEqual(['missed', 'audio', 'device', 'obs']);
  expect(statusProblems({ status: null, settings: null, activity, now, t })).toEqual([]);
  // A sound server away keeps its devices listed: it is told instead of them missing, where memes
  // go through a device.
  const awayStatus = { ...status, audio: { missing: ['Cable'], serverAway: true } };
  const audioTexts = (s) =>
    statusProblems({ status: awayStatus, settings: s, activity, now, t })
      .filter((p) => p.id === 'audio')
      .map((p) => p.text);
  expect(audioTexts(settings)).toEqual([t('shell.soundServerAway')]);
  // Elsewhere it is not in the way: what was missing before it left stays told.
  expect(audioTexts({ ...settings, audio: { stream: 'overlay' } })).toEqual([
    t('shell.audioMissing', { name: 'Cable' }),
  ]);
  expect(audioTexts({ ...settings, audio: { stream: 'overlay' }, voiceChat: { enabled: true } })).toEqual([
    t('shell.soundServerAway'),
  ]);
});

test('a menu near the right or bottom edge opens towards the inside', () => {
  expect(placeMenu(100, 100, 200, 150, 1000, 800)).toEqual({ left: 100, top: 100 });
  expect(placeMenu(900, 700, 200, 150, 1000, 800)).toEqual({ left: 700, top: 550 });
  expect(placeMenu(150, 100, 200, 150, 300, 800)).toEqual({ left: 8, top: 100 });
});

describe('Linux', () => {
  test.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', true, 'linux'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', false, 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', false, 'mac'],
    ['Mozilla/5.0 (Linux; Android 14) AppleWebKit/537.36', false, 'windows'],
  ])('%s: Linux %s, downloads %s', (ua, linux, download) => {
    expect(detectLinux(ua)).toBe(linux);
    expect(downloadPlatform(detectLinux(ua), detectMac(ua))).toBe(download);
  });
});

test("the starter pack's description counts the memes the pack holds", async () => {
  const { readFileSync } = await import('node:fs');
  const { resolve } = await import('node:path');
  const packs = JSON.parse(readFileSync(resolve(__dirname, '../../resources/packs/index.json'), 'utf8'));
  const starter = packs.find((p) => p.id === 'starter');
  const words = ['', 'One', 'Two', 'Three', 'Four', 'Five', 'Six', 'Seven', 'Eight', 'Nine', 'Ten', 'Eleven', 'Twelve'];
  expect(makeTranslator('en')('online.packs.u.starter.desc').split(' ')[0]).toBe(words[starter.memes.length]);
});

test('the window root gives every part, and a root that leaves one out fails naming it', () => {
  for (const part of Object.values(Part)) expect(WindowParts.get(part)).toBeTruthy();
  const given = [...WindowParts].filter(([part]) => part !== Part.StagePreview);
  expect(() => fillParts(given)).toThrow('parts not given: StagePreview');
});

// A title and the line under it, read out as two sentences in each kind of language.
test.each([
  [
    'en',
    ['Drop sounds, GIFs or videos', 'Each file becomes a card'],
    'Drop sounds, GIFs or videos. Each file becomes a card.',
  ],
  [
    'de',
    ['Ziehen Sie Dateien hierher!', 'Jede Datei wird eine Karte'],
    'Ziehen Sie Dateien hierher! Jede Datei wird eine Karte.',
  ],
  ['ja', ['ファイルをドロップ', 'それぞれがカードになります'], 'ファイルをドロップ。それぞれがカードになります。'],
  ['zh', ['拖放文件', '每个文件成为一张卡片。'], '拖放文件。每个文件成为一张卡片。'],
  ['th', ['วางไฟล์', 'แต่ละไฟล์จะเป็นการ์ด'], 'วางไฟล์ แต่ละไฟล์จะเป็นการ์ด'],
  ['pt-BR', ['Solte arquivos', 'Cada arquivo vira um card'], 'Solte arquivos. Cada arquivo vira um card.'],
])('in %s the drop hint reads as sentences', (language, texts, read) => {
  expect(asSentences(language, texts)).toBe(read);
});
