import { describe, expect, test } from 'vitest';
import { makeTranslator, t } from '../src/i18n/index.js';
import {
  moderatorErrorText,
  normaliseChannel,
  parseBlockedUsers,
  splitWordList,
  testTipToast,
  toggleRole,
  validEmail,
  waysOf,
} from '../src/viewers/viewer-rules.js';

describe('viewers rules', () => {
  test.each([
    ['https://www.twitch.tv/SomeOne/videos', 'someone'],
    ['@SomeOne', 'someone'],
    ['#SomeOne?x=1', 'someone'],
    ['  HTTP://m.Twitch.TV/Streamer#chat ', 'streamer'],
    ['twitch.tv/abc', 'abc'],
  ])('the channel %s becomes %s', (text, login) => expect(normaliseChannel(text)).toBe(login));

  test('trigger ways by column, with ranges and the currency', () => {
    const card = {
      triggers: [
        { type: 'chatCommand', command: 'hype', roles: [] },
        { type: 'chatCommand', command: '!hype', roles: ['mod'] },
        { type: 'chatKeyword', keyword: 'gg', roles: [] },
        { type: 'sub' },
        { type: 'channelPoints', rewardId: 'r1', label: '' },
        { type: 'cheer', minBits: 100, maxBits: null },
        { type: 'cheer', minBits: 100, maxBits: 499 },
        { type: 'tip', minAmount: 5, maxAmount: null },
      ],
    };
    const ways = waysOf(card, t, 'SEK');
    expect(ways.chat).toEqual(['!hype', '!hype', '“gg”', 'New sub']);
    expect(ways.points).toEqual(['r1']);
    expect(ways.bits).toEqual(['100+ bits', '100–499 bits']);
    expect(ways.donation).toEqual(['5+ SEK']);
    expect(waysOf(card, t, '').donation).toEqual(['5+']);
  });

  test('blocked users: one leading @ dropped, lower-cased, repeats and empties dropped', () => {
    expect(parseBlockedUsers('@Foo\nfoo\n  Bar  \n\n')).toEqual(['foo', 'bar']);
  });

  test('blocked words split at commas too, allowed words only at lines', () => {
    expect(splitWordList('a, b\n c ', { commas: true })).toEqual(['a', 'b', 'c']);
    expect(splitWordList('a, b\n c ', { commas: false })).toEqual(['a, b', 'c']);
  });

  test('exempt roles keep the order sub, vip, mod', () => {
    expect(toggleRole(['mod', 'sub'], 'vip')).toEqual(['sub', 'vip', 'mod']);
    expect(toggleRole(['sub', 'vip'], 'sub')).toEqual(['vip']);
  });

  test.each([
    ['a@b.co', true],
    ['a@b', false],
    ['a b@c.de', false],
    [`${'x'.repeat(250)}@b.co`, false],
  ])('the address %s is valid: %s', (email, ok) => expect(validEmail(email)).toBe(ok));

  test('test donation toasts: no match, a problem outcome first, else the first outcome', () => {
    expect(testTipToast({ matched: 0, outcomes: [] }, t)).toEqual(['No matching card.', 'error']);
    expect(testTipToast({ matched: 2, outcomes: ['played', 'cooldown'] }, t)).toEqual([
      'Didn’t play: on cooldown',
      'error',
    ]);
    expect(testTipToast({ matched: 1, outcomes: ['queued'] }, t)).toEqual(['Test donation sent', 'ok']);
    expect(testTipToast({ matched: 1, outcomes: ['played'] }, t)).toEqual(['Test donation sent', 'ok']);
  });
});

describe('tip service failures', () => {
  const en = makeTranslator('en');
  test.each([
    [{ code: 'moderator_limit', message: '' }, en('rules.mods.limit')],
    [{ code: 'slow', message: 'Try later' }, 'Something went wrong: Try later'],
    [
      { code: 'http_502', message: 'err.live.refused{"status":"502"}' },
      'Something went wrong: Quibbet Tips couldn’t do this right now (error 502). Try again in a moment.',
    ],
  ])('a moderator change that fails with %o says so in words', (error, shown) =>
    expect(moderatorErrorText(error, en)).toBe(shown),
  );
});
