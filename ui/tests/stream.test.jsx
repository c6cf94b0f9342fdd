import { afterEach, describe, expect, test } from 'vitest';
import { act } from 'react';
import { useView } from '../src/app/provider.jsx';
import { setClock } from '../src/shared/clock.js';
import { loadLanguage, makeTranslator } from '../src/i18n/index.js';
import { StreamControl } from '../src/stream/StreamControl.jsx';
import { LiveTipsPanel, failReasonText, recentTips } from '../src/stream/LiveTipsPanel.jsx';
import { ActivityLog } from '../src/stream/ActivityLog.jsx';
import { setupFollowingSale } from '../src/app/stream-setups.js';
import { SkippedEntries, failureLine } from '../src/app/service-failures.js';
import {
  filterActivity,
  groupActivity,
  replayOffered,
  runningTime,
  sourceAmountText,
} from '../src/stream/stream-rules.js';
import { installFakeHost } from './fake-host.js';
import { mountApp, toastDetails, toastTexts } from './app-host.jsx';
import { settle, click, press } from './render.js';
import { screen } from './roles.js';

const NOW = Date.parse('2030-01-01T12:00:00Z');
const t = makeTranslator('en');

afterEach(() => {
  delete window.__quibbet;
  document.body.innerHTML = '';
  setClock();
});

const PRESET = { id: 'p1', name: 'Main', title: '', items: null, goal: null, moderation: null, approveMessages: null };

function streamerRecord(currency = 'eur', extra = {}) {
  return {
    slug: 'ann',
    connect: { status: 'active', chargesEnabled: true, currency },
    menu: {
      count: 2,
      items: [
        { id: 'm1', name: 'Horn', emoji: '📯', enabled: true },
        { id: 'm2', name: 'Boo', emoji: '👻', enabled: false },
      ],
    },
    settings: { language: 'en', messages: 'auto', moderationLevel: 'medium', widgets: {} },
    ...extra,
  };
}

// The window as the stream screens meet it: signed in, online and the player, unless told.
const probe = {};
function ViewProbe() {
  // eslint-disable-next-line react-hooks/immutability -- a probe hands what the hook gives to the test
  probe.view = useView();
  return null;
}
async function mount(over, el) {
  const o = {
    live: { state: 'online', player: 'this', held: [], failed: [] },
    settings: { streamApp: 'other', streamPresets: [PRESET], streamPresetSelected: 'p1', tips: {} },
    streamer: streamerRecord(),
    signedIn: true,
    ...over,
  };
  const app = await mountApp(
    <>
      <ViewProbe />
      {el}
    </>,
    {
      settings: o.settings,
      status: { obs: { state: 'off' } },
      handlers: { live_status: () => (o.signedIn ? o.live : { state: 'off' }), streamer_get: () => o.streamer },
    },
  );
  // The tip session's state, then the account it brings.
  await settle();
  await settle();
  return app;
}
const yes = () =>
  click([...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === t('editor.yes')));
const saved = (app) => app.calls('save_settings').map((c) => c.args.settings);

const button = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
const commands = (host, cmd) => host.calls.filter((c) => c.cmd === cmd);

describe('stream control', () => {
  test('running time is hours:minutes:seconds, unwrapped and never negative', () => {
    expect(runningTime(NOW, NOW - 3725 * 1000)).toBe('01:02:05');
    expect(runningTime(NOW, undefined)).toBe('00:00:00');
    expect(runningTime(NOW, NOW + 5000)).toBe('00:00:00');
    expect(runningTime(NOW, NOW - 30 * 3600 * 1000)).toBe('30:00:00');
  });

  test('a running session shows its time from the injected clock', async () => {
    setClock({ now: () => NOW, setInterval: () => 0, clearInterval: () => {} });
    installFakeHost();
    await mount(
      {
        live: {
          state: 'online',
          player: 'this',
          session: { state: 'live', sessionId: 's1', startedAt: NOW - 3725000 },
        },
      },
      <StreamControl />,
    );
    expect(document.querySelector('.stream-control__time').textContent).toBe('01:02:05');
  });

  test.each([
    ['eur', 'EUR', '100.00'],
    ['jpy', 'JPY', '10,000'],
  ])('a new goal in %s starts at 10000 minor units', async (currency, upper, shown) => {
    installFakeHost();
    await mount({ streamer: streamerRecord(currency) }, <StreamControl />);
    await click(button('Edit'));
    const goal = [...document.querySelectorAll('.toggle')].find((l) => l.textContent === 'Goal').querySelector('input');
    await click(goal);
    const target = [...document.querySelectorAll('label.field')]
      .find((l) => l.textContent.startsWith(`Target (${upper})`))
      .querySelector('input');
    expect(target.value).toBe(shown);
  });

  // The goal's target is money: read as the language writes it, and no goal without an amount.
  test.each([
    ['fr', '250,5', 25050],
    ['de', '1.000,5', 100050],
    ['en', '250,5', null],
    ['fr', 'abc', null],
  ])('in %s a goal target typed "%s" saves %s', async (language, text, amount) => {
    installFakeHost({ handlers: { streamer_patch_menu: () => ({ version: 2, count: 0, items: [] }) } });
    const streamer = streamerRecord('eur', {
      settings: { language, messages: 'auto', moderationLevel: 'medium', widgets: {} },
    });
    const app = await mount(
      {
        streamer,
        settings: { streamApp: 'other', streamPresets: [PRESET], streamPresetSelected: 'p1', tips: {}, language },
      },
      <StreamControl />,
    );
    await click(document.querySelectorAll('.stream-control .btn--ghost')[1]);
    const dialog = document.querySelector('[role=dialog]');
    await click(dialog.querySelectorAll('.toggle input')[1]);
    const target = dialog.querySelector('input[inputmode="decimal"]');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const type = (input, value) =>
      act(async () => {
        set.call(input, value);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      });
    await type([...dialog.querySelectorAll('input[maxlength="40"]')].at(-1), 'Sub goal');
    await type(target, text);
    const save = dialog.querySelector('.modal-foot button[type=submit]');
    expect(save.disabled).toBe(amount === null);
    if (amount === null) {
      expect(target.getAttribute('aria-invalid')).toBe('true');
      return;
    }
    await click(save);
    await settle();
    expect(saved(app).at(-1).streamPresets.at(-1).goal).toMatchObject({ amount });
  });

  // The first cause of a greyed "Go live" stands beside it, read as its description.
  test.each([
    [
      'an update needed',
      { live: { state: 'online', player: 'this', upgradeRequired: { min: '9.0.0', url: 'https://x.example/dl' } } },
      'Update Quibbet to keep using tips and the stream tools.',
      'Download update',
    ],
    ['offline', { live: { state: 'connecting', player: 'this' } }, 'Live connection is offline', null],
    [
      'another player',
      { live: { state: 'online', player: 'other', playerName: 'Studio' } },
      'Only the computer that plays the tips can go live.',
      'Play tips on this computer',
    ],
    ['nothing', {}, null, null],
  ])('with %s', async (_, over, why, action) => {
    installFakeHost();
    const live = { held: [], failed: [], ...over.live };
    await mount(over.live ? { live } : {}, <StreamControl />);
    const start = button('Go live');
    const id = start.getAttribute('aria-describedby');
    expect([start.disabled, id && document.getElementById(id).textContent]).toEqual([why !== null, why ?? null]);
    // The way to the cause stands in the button's own row.
    const beside = [...start.parentElement.querySelectorAll('button')]
      .filter((b) => b !== start)
      .map((b) => b.textContent);
    expect(beside).toEqual(action ? [action] : []);
  });

  test('a skipped menu entry stops Go live at the sale step', async () => {
    const host = installFakeHost({ handlers: { streamer_patch_menu: () => ({ skipped: ['m2'] }) } });
    await mount({}, <StreamControl />);
    await click(button('Go live'));
    await settle();
    expect(commands(host, 'streamer_patch_menu')[0].args.ops).toEqual([
      { op: 'patch', id: 'm1', set: { enabled: true } },
      { op: 'patch', id: 'm2', set: { enabled: true } },
    ]);
    expect(commands(host, 'live_set_session')).toEqual([]);
    expect(toastTexts()).toEqual([`Could not apply the cards on sale: ${t('tips.menuSkipped')}`]);
    expect(toastDetails()).toEqual(['m2']);
  });

  // The service's sentence only ever behind Details: a server's failure, a conflict and a code
  // the app has no line for, at the sale step and at the one profile update after it, in English,
  // in German (where the step begins the sentence) and in Japanese and Chinese, whose lists of
  // steps take their own separators.
  test.each([
    ['en', 'streamer_patch_menu', { code: 'server', message: 'Menu store unavailable (shard 3)' }, ''],
    ['en', 'streamer_patch_menu', { code: 'menu_conflict', message: 'Menu changed meanwhile' }, ''],
    ['de', 'streamer_patch_menu', { code: 'bad_price', message: 'Price below floor', floor: 500 }, ''],
    ['de', 'streamer_save_profile', { code: 'weird_refusal', message: 'Database connection lost' }, ' und '],
    ['ja', 'streamer_save_profile', { code: 'server', message: 'Profile store down' }, '、'],
    ['zh', 'streamer_save_profile', { code: 'server', message: 'Profile store down' }, '和'],
  ])(
    "in %s, a failing %s of Go live is told in the app's words, the service's behind Details",
    async (lang, cmd, failure, and) => {
      await loadLanguage(lang);
      const lt = makeTranslator(lang);
      const handlers = { streamer_patch_menu: () => ({ skipped: [] }), streamer_save_profile: () => streamerRecord() };
      handlers[cmd] = () => {
        throw failure;
      };
      const host = installFakeHost({ handlers });
      const preset = { ...PRESET, moderation: 'high', approveMessages: true };
      await mount(
        {
          settings: {
            language: lang,
            streamApp: 'other',
            streamPresets: [preset],
            streamPresetSelected: 'p1',
            tips: {},
          },
        },
        <StreamControl />,
      );
      await click(button(lt('live.session.start')));
      await settle();
      expect(commands(host, 'live_set_session')).toEqual([]);
      const step =
        cmd === 'streamer_patch_menu'
          ? lt('stream.step.sale')
          : `${lt('stream.step.moderation')}${and}${lt('stream.step.messages')}`;
      const text = lt('stream.failed', { step, msg: lt('live.error.service') });
      // The region's name is the language's own: the toasts are read by their class here.
      const shown = (/** @type {string} */ sel) => [...document.querySelectorAll(sel)].map((e) => e.textContent);
      expect(shown('.toast__text')).toEqual([text.charAt(0).toUpperCase() + text.slice(1)]);
      expect(shown('.toast__detail > span')).toEqual([failure.message]);
    },
  );

  test('going live names what the setup would take off sale; adding it keeps it on sale, in one profile update', async () => {
    const host = installFakeHost({ handlers: { streamer_patch_menu: () => ({ skipped: [] }) } });
    const preset = {
      ...PRESET,
      items: [],
      goal: { title: 'Mic', amount: 5000 },
      moderation: 'high',
      approveMessages: true,
    };
    const app = await mount(
      { settings: { streamApp: 'other', streamPresets: [preset], streamPresetSelected: 'p1', tips: {} } },
      <StreamControl />,
    );
    await click(button('Go live'));
    await settle();
    expect(document.querySelector('.stream-sale-check span').textContent).toBe(
      'Horn is on sale but not in “Main”: take it off, or add it',
    );
    expect(commands(host, 'streamer_patch_menu')).toEqual([]);
    await click(button(t('stream.offSaleAdd')));
    await settle();
    expect(commands(host, 'streamer_patch_menu')[0].args.ops).toEqual([
      { op: 'patch', id: 'm1', set: { enabled: true } },
      { op: 'patch', id: 'm2', set: { enabled: false } },
    ]);
    expect(commands(host, 'streamer_save_profile').map((c) => c.args.profile.settings)).toEqual([
      {
        widgets: { goal: { title: 'Mic', target: 5000, since: expect.any(Number) } },
        moderationLevel: 'high',
        messages: 'hold',
        language: 'en',
      },
    ]);
    expect(saved(app).at(-1).streamPresets[0].items).toEqual(['m1']);
    expect(commands(host, 'live_set_session')).toHaveLength(1);
  });

  test.each([
    ['an entry put on sale joins the list', ['a'], [{ op: 'upsert', item: { id: 'b', enabled: true } }], ['a', 'b']],
    ['one turned on joins once', ['a'], [{ op: 'patch', id: 'a', set: { enabled: true } }], null],
    ['one taken off sale leaves', ['a', 'b'], [{ op: 'patch', id: 'a', set: { enabled: false } }], ['b']],
    ['a removed one leaves', ['a', 'b'], [{ op: 'remove', id: 'b' }], ['a']],
    ['a price change changes nothing', ['a'], [{ op: 'patch', id: 'a', set: { price: 500 } }], null],
    ['a setup of everything has no list to follow', null, [{ op: 'upsert', item: { id: 'b' } }], null],
  ])('the selected setup follows the menu: %s', (_, items, ops, after) => {
    const other = { ...PRESET, id: 'p2', items: ['x'] };
    const settings = { streamPresets: [other, { ...PRESET, items }], streamPresetSelected: 'p1' };
    const patch = setupFollowingSale(settings, ops);
    if (after === null) expect(patch).toBeNull();
    else expect(patch.streamPresets).toEqual([other, { ...PRESET, items: after }]);
  });

  test('the only setup cannot be deleted, and the dialog says so beside Delete', async () => {
    installFakeHost();
    await mount({}, <StreamControl />);
    await click(button('Edit'));
    const del = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent === 'Delete');
    expect(del.disabled).toBe(true);
    expect(document.getElementById(del.getAttribute('aria-describedby')).textContent).toBe(t('stream.why.onlySetup'));
  });

  test.each([
    [
      { code: 'not_found', message: 'No such stream' },
      { text: t('live.error.service'), detail: 'No such stream' },
    ],
    ['err.live.network', { text: t('err.live.network'), detail: '' }],
    ['offline', { text: t('live.error.offline'), detail: '' }],
    [new Error('m2'), { text: 'Error: m2', detail: '' }],
    [new SkippedEntries(['m2', 'm3']), { text: t('tips.menuSkipped'), detail: 'm2, m3' }],
    // A code without a line of its own: the general line, never the service's sentence.
    [
      { code: 'weird_refusal', message: '' },
      { text: t('live.error.service'), detail: 'weird_refusal' },
    ],
    [
      { code: 'network', message: 'Network error: reset' },
      { text: t('err.live.network'), detail: 'Network error: reset' },
    ],
  ])('the stream panel words %o in its own line', (failure, line) => {
    expect(failureLine(t, failure)).toEqual(line);
  });

  test('choosing a setup applies it and moves it to the end of the list', async () => {
    const host = installFakeHost({ handlers: { streamer_patch_menu: () => ({ skipped: [] }) } });
    const other = { ...PRESET, id: 'p2', name: 'Late', items: [] };
    const app = await mount(
      { settings: { streamApp: 'other', streamPresets: [other, PRESET], streamPresetSelected: 'p1', tips: {} } },
      <StreamControl />,
    );
    const select = document.querySelector('select');
    await act(async () => {
      select.value = 'p2';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(commands(host, 'streamer_patch_menu')[0].args.ops.map((o) => o.set.enabled)).toEqual([false, false]);
    expect(commands(host, 'streamer_save_profile')).toEqual([]);
    const last = saved(app).at(-1);
    expect(last.streamPresets.map((p) => p.id)).toEqual(['p1', 'p2']);
    expect(last.streamPresetSelected).toBe('p2');
  });

  test('the setup dialog keeps its draft on Escape and a backdrop press; only its Close button closes it', async () => {
    const host = installFakeHost();
    await mount({}, <StreamControl />);
    await click(button('Edit'));
    const name = document.querySelector('[role="dialog"] input');
    expect(document.activeElement).toBe(name);
    await press(name, 'Escape');
    await act(async () =>
      document.querySelector('.modal-backdrop').dispatchEvent(new MouseEvent('mousedown', { bubbles: true })),
    );
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
    await click(button('Close'));
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(commands(host, 'save_settings')).toEqual([]);
  });

  test('the recap drawer gives the focus to its Close button and closes on Escape', async () => {
    const summary = {
      id: 'st1',
      title: 'Friday',
      startedAt: NOW,
      durationSec: 600,
      tips: { count: 1, net: 500, currency: 'EUR' },
    };
    const record = {
      id: 'st1',
      title: 'Friday',
      durationSec: 600,
      endReason: 'ended',
      totals: { gross: 500, net: 450, count: 1, currency: 'EUR' },
      top: [],
      tips: [],
    };
    installFakeHost({ handlers: { streams: ({ id }) => (id ? record : { streams: [summary], next: null }) } });
    await mount({}, <StreamControl />);
    await click(document.querySelector('.stream-row'));
    await settle();
    const drawer = document.querySelector('[role="dialog"]');
    expect(drawer.getAttribute('aria-label')).toBe('Stream recap');
    expect(document.activeElement.textContent).toBe('Close');
    await press(document.activeElement, 'Escape');
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });

  test('the history adds a page when asked; a failed page says why and Retry reads it again', async () => {
    const row = (id) => ({
      id,
      title: id,
      startedAt: NOW,
      durationSec: 60,
      tips: { count: 0, net: 0, currency: 'EUR' },
    });
    let failOnce = true;
    const host = installFakeHost({
      handlers: {
        streams: ({ before }) => {
          if (!before) return { streams: [row('first')], next: 'c1' };
          if (failOnce) {
            failOnce = false;
            return Promise.reject({ code: 'offline', message: 'no network' });
          }
          return { streams: [row('second')], next: null };
        },
      },
    });
    await mount({}, <StreamControl />);
    const rows = () => [...document.querySelectorAll('.stream-row strong')].map((e) => e.textContent);
    expect(rows()).toEqual(['first']);
    await click(button('Show more'));
    await settle();
    // The app's own line; the service's words only behind Details.
    const alert = document.querySelector('.stream-history [role="alert"]');
    expect(alert.firstChild.textContent).toBe(t('stream.historyFailed'));
    expect(alert.querySelector('details').textContent).toBe(`${t('common.details')}no network`);
    await click(button('Try again'));
    await settle();
    expect(rows()).toEqual(['first', 'second']);
    expect(document.querySelector('.stream-history [role="alert"]')).toBeNull();
    expect([...document.querySelectorAll('.stream-history button')].map((b) => b.textContent)).not.toContain(
      'Show more',
    );
    expect(commands(host, 'streams').map((c) => c.args.before)).toEqual([null, 'c1', 'c1']);
  });

  // The tip service's failures reach the panel as keyed lines (the status line is for the log).
  test.each([
    [{ code: 'http_404', message: 'err.live.refused{"status":"404"}' }, 'couldn’t do this right now (error 404)'],
    [{ code: 'network', message: 'err.live.network' }, 'Can’t reach Quibbet Tips'],
    [{ code: 'server', message: 'err.live.badAnswer' }, 'Quibbet Tips sent an answer that couldn’t be read'],
    [{ code: 'not_found', message: 'No such stream' }, 'No such stream'],
  ])('a running stream whose record fails shows a translated line: %o', async (failure, shown) => {
    setClock({ now: () => NOW, setInterval: () => 0, clearInterval: () => {} });
    installFakeHost({
      handlers: { streams: ({ id }) => (id ? Promise.reject(failure) : { streams: [], next: null }) },
    });
    await mount(
      { live: { state: 'online', player: 'this', session: { state: 'live', sessionId: 's1', startedAt: NOW } } },
      <StreamControl />,
    );
    await settle();
    const line = document.querySelector('.stream-control [role="status"]').textContent;
    expect(line).toContain(shown);
    expect(line).not.toContain('err.');
  });

  test('a failed setup save is told once, by the settings save, and the dialog stays open', async () => {
    installFakeHost({
      handlers: { streamer_patch_menu: () => ({ skipped: [] }), save_settings: () => Promise.reject('disk full') },
    });
    await mount({}, <StreamControl />);
    await click(button('Edit'));
    await click(button('Save'));
    await settle();
    expect(toastTexts()).toEqual(['disk full']);
    expect(document.querySelector('[role="dialog"]')).not.toBeNull();
  });

  test('an on-sale toggle of a running stream merges the answer into the account record', async () => {
    const items = [
      { id: 'm1', name: 'Horn', emoji: '📯', enabled: true },
      { id: 'm2', name: 'Boo', emoji: '👻', enabled: true },
    ];
    const host = installFakeHost({
      handlers: { streamer_patch_menu: () => ({ count: 2, items, version: 2, skipped: [] }) },
    });
    await mount(
      {
        live: {
          state: 'online',
          player: 'this',
          held: [],
          failed: [],
          session: { state: 'live', sessionId: 's1', startedAt: NOW },
        },
      },
      <StreamControl />,
    );
    const boo = () =>
      [...document.querySelectorAll('.stream-control details .toggle')]
        .find((l) => l.textContent.includes('Boo'))
        ?.querySelector('input');
    expect(boo().checked).toBe(false);
    await click(boo());
    await settle();
    expect(commands(host, 'streamer_patch_menu').map((c) => c.args.ops)).toEqual([
      [{ op: 'patch', id: 'm2', set: { enabled: true } }],
    ]);
    expect(boo()?.checked).toBe(true);
    // The record is still the account's: nothing makes the language sync save it again.
    expect(commands(host, 'streamer_save_profile')).toEqual([]);
  });

  test('an on-sale toggle the back end skips says which entry and leaves the toggle as it was', async () => {
    installFakeHost({ handlers: { streamer_patch_menu: () => ({ skipped: ['m2'] }) } });
    await mount(
      {
        live: {
          state: 'online',
          player: 'this',
          held: [],
          failed: [],
          session: { state: 'live', sessionId: 's1', startedAt: NOW },
        },
      },
      <StreamControl />,
    );
    const boo = () =>
      [...document.querySelectorAll('.stream-control details .toggle')]
        .find((l) => l.textContent.includes('Boo'))
        ?.querySelector('input');
    await click(boo());
    await settle();
    expect(toastTexts()).toEqual([t('common.error', { msg: t('tips.menuSkipped') })]);
    expect(toastDetails()).toEqual(['m2']);
    expect(boo().checked).toBe(false);
  });
});

const tip = (extra = {}) => ({
  id: 'tip1',
  name: 'Ann',
  amount: 500,
  currency: 'EUR',
  kind: 'meme',
  itemName: 'Horn',
  flags: [],
  ...extra,
});

describe('live tips panel', () => {
  test('a double click on Approve sends one live_approve', async () => {
    let release;
    const host = installFakeHost({ handlers: { live_approve: () => new Promise((r) => (release = r)) } });
    await mount(
      { live: { state: 'online', player: 'this', held: [{ seq: 7, tip: tip(), flags: [] }], failed: [] } },
      <LiveTipsPanel />,
    );
    const approve = button('Approve');
    await act(async () => {
      approve.click();
      approve.click();
    });
    expect(commands(host, 'live_approve')).toEqual([{ cmd: 'live_approve', args: { seq: 7 } }]);
    expect(document.querySelector('.tip-card button').textContent.trim()).toBe('…');
    await act(async () => release());
    await settle();
    expect(button('Approve').disabled).toBe(false);
  });

  test('actions and chips of held tips', async () => {
    installFakeHost();
    const held = [
      { seq: 1, tip: tip({ test: true }), flags: ['stopword', 'slur'] },
      { seq: 2, tip: tip(), flags: ['stopword', 'link'], refundRequired: true },
    ];
    await mount(
      {
        live: {
          state: 'online',
          player: 'this',
          held,
          failed: [{ seq: 3, tip: tip({ test: true }), reason: 'offline' }],
        },
      },
      <LiveTipsPanel />,
    );
    const [testCard, refundOnly] = document.querySelectorAll('.tip-card');
    const labels = (el) => [...el.querySelectorAll('button')].map((b) => b.textContent.trim());
    const chips = (el) => [...el.querySelectorAll('.chip')].map((c) => c.textContent);
    expect(labels(testCard)).toEqual(['Approve', 'Reject message']);
    expect(chips(testCard)).toEqual(['Slur']);
    expect(labels(refundOnly)).toEqual(['Approve', 'Refund']);
    expect(chips(refundOnly)).toEqual(['Blocked word', 'Link']);
    const failed = screen.getByRole('region', { name: 'Paid but not played' });
    expect(labels(failed)).toEqual(['Retry']);
    expect(failed.textContent).toContain('overlay offline');
  });

  test.each([
    // the service's own words only behind "Details", under the app's line
    [
      { code: 'refund_failed', message: 'Too late' },
      'Quibbet Tips couldn’t do this right now. Try again in a moment.',
      'Too late',
    ],
    [
      { code: 'network', message: 'err.live.network' },
      'Can’t reach Quibbet Tips. Check your internet connection and try again.',
      '',
    ],
  ])('a refund asks first and reports the failure: %o', async (failure, shown, detail) => {
    const host = installFakeHost({
      handlers: {
        streamer_refund_tip: () => {
          throw failure;
        },
      },
    });
    await mount(
      { live: { state: 'online', player: 'this', held: [{ seq: 2, tip: tip(), flags: [] }], failed: [] } },
      <LiveTipsPanel />,
    );
    await click(button('Refund'));
    await settle();
    expect(document.querySelector('[role=dialog]').textContent).toContain('Refund €5.00 to Ann? The alert won’t play.');
    expect(commands(host, 'streamer_refund_tip')).toEqual([]);
    await yes();
    await settle();
    expect(commands(host, 'streamer_refund_tip')[0].args).toEqual({ tipId: 'tip1' });
    expect(toastTexts()).toEqual([shown]);
    expect(toastDetails()).toEqual([detail]);
  });

  test('sign-in error: no test button; a tip page not set up asks to set tips up; without the tip service nothing leads anywhere', async () => {
    installFakeHost();
    const first = await mount({ live: { state: 'authError', held: [], failed: [] } }, <LiveTipsPanel />);
    expect(document.querySelector('.live-strip').textContent).toContain('Sign-in error');
    expect(button('Send test tip')).toBeUndefined();
    await first.view.unmount();
    const second = await mount(
      { streamer: streamerRecord('eur', { connect: { status: 'pending' } }) },
      <LiveTipsPanel />,
    );
    await click(document.querySelector('.live-setup button'));
    expect(probe.view).toBe('viewers');
    await second.view.unmount();
    await mount({ signedIn: false }, <LiveTipsPanel />);
    expect(document.querySelector('.live-setup').textContent).toBe(t('tips.unavailable'));
    expect(document.querySelector('.live-setup button')).toBeNull();
  });

  test.each([
    ['payouts not connected', { connect: { status: 'none' } }, 'Payouts not connected', 'Connect Stripe', 'viewers'],
    [
      'Stripe checking',
      { connect: { status: 'pending' } },
      'Stripe is checking your details',
      'Connect Stripe',
      'viewers',
    ],
    [
      'charges not enabled',
      { connect: { status: 'active', chargesEnabled: false, currency: 'eur' } },
      'Stripe needs more information',
      'Set up tips',
      'viewers',
    ],
    ['no link name', { slug: null }, 'Your tip page has no link name yet', 'Set link', 'viewers'],
    ['an empty menu', { menu: { count: 0, items: [] } }, 'Nothing is on your tip menu yet', 'Set up tips', 'viewers'],
  ])(
    'a tip page not set up (%s) names what it lacks and leads to where it is mended',
    async (_, extra, cause, action, where) => {
      const host = installFakeHost();
      await mount({ streamer: streamerRecord('eur', extra) }, <LiveTipsPanel />);
      const panel = document.querySelector('.live-setup');
      expect(panel.textContent).toContain(t('live.setupTitle'));
      expect(panel.textContent).toContain(cause);
      expect(panel.querySelector('button').textContent.trim()).toBe(action);
      await click(panel.querySelector('button'));
      await settle();
      expect(probe.view).toBe(where);
      expect(commands(host, 'streamer_connect')).toHaveLength(0);
    },
  );

  test('taking over with the setting off saves it first and then asks to be the player', async () => {
    const host = installFakeHost();
    const app = await mount({ settings: { tips: { trunePlayer: false } } }, <LiveTipsPanel />);
    const toggle = document.querySelector('.live-strip__player input');
    expect(toggle.checked).toBe(false);
    await click(toggle);
    await settle();
    expect(saved(app).map((x) => x.tips.trunePlayer)).toEqual([true]);
    expect(commands(host, 'live_take_over')).toHaveLength(1);
  });

  test.each([
    ['offline', 'overlay offline'],
    ['offline: err.play.noOverlay', 'overlay offline'],
    ['cooldown', 'on cooldown'],
    ['the service lost it', 'the service lost it'],
  ])("a failed tip's reason %j reads %j", (reason, text) => expect(failReasonText(t, reason)).toBe(text));

  // Mia's tip of 4,50 € for Horn, refused for want of an overlay page while the player tries again.
  const waitingTip = (at = NOW) => ({
    at,
    itemId: 'a',
    itemName: 'Horn',
    source: { type: 'trune', seq: 7, user: 'Mia', amount: 450, currency: 'eur', message: null, test: false },
    outcome: 'offline',
    detail: 'err.play.waitingOverlay',
  });

  test('a tip waiting for the overlay is marked waiting in Recent tips, without Replay', async () => {
    const wait = waitingTip();
    expect(recentTips([wait], [], [], t)[0].waiting).toBe(true);
    expect(
      recentTips([wait], [{ seq: 7, at: NOW + 1, tip: { name: 'Mia', amount: 450, currency: 'eur' } }], [], t)[0]
        .waiting,
    ).toBe(false);
    installFakeHost({ handlers: { get_activity: () => [wait] } });
    await mount({}, <LiveTipsPanel />);
    const row = [...document.querySelectorAll('.tip-row')].find((r) => r.textContent.includes('Mia'));
    expect(row.querySelector('.chip--warn').textContent).toBe(t('activity.waiting'));
    expect(row.querySelector('button')).toBeNull();
  });

  // Replayed while it waits, a tip would play twice: once now, once when the overlay connects.
  test('a waiting tip offers no replay in the log; once told how it went, it does', async () => {
    const card = { id: 'a', name: 'Horn' };
    expect(replayOffered(waitingTip(), card)).toBe(false);
    expect(replayOffered({ ...waitingTip(), outcome: 'played', detail: '' }, card)).toBe(true);
    expect(replayOffered({ ...waitingTip(), outcome: 'offline', detail: '' }, card)).toBe(true);
    expect(replayOffered({ ...waitingTip(), outcome: 'played', detail: '' }, null)).toBe(false);
  });

  test('the tries of a tip waiting for the overlay are one row and one event in the log', async () => {
    installFakeHost({ handlers: { get_activity: () => [waitingTip(NOW + 3000), waitingTip()] } });
    await mount({}, <ActivityLog />);
    expect(document.querySelectorAll('.activity-row')).toHaveLength(1);
    expect(document.querySelector('.activity__count').textContent).toBe(t('activity.count', { n: 1 }));
  });

  test('a tip known from the log and the feed shows once, with the feed data', () => {
    const activity = [
      { at: 1000, itemName: 'Old', source: { type: 'trune', seq: 4, user: 'x', amount: 100, currency: 'EUR' } },
    ];
    const feed = [{ seq: 4, at: 2000, tip: tip({ name: 'Ann' }) }];
    const rows = recentTips(activity, feed, [], t);
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ seq: 4, at: 2000, name: 'Ann', meme: 'Horn' });
  });
});

// A viewer's words stand in the quotation marks of the window's language.
test.each([
  ['en', '“Boom!”'],
  ['cs', '„Boom!“'],
  ['fr', '«\u00a0Boom!\u00a0»'],
  ['ja', '「Boom!」'],
])('in %s the log quotes a chat message as %s', async (language, quoted) => {
  const entry = {
    at: NOW,
    itemId: 'a',
    itemName: 'Horn',
    source: { type: 'twitch', kind: 'chat', user: 'mia', message: 'Boom!' },
    outcome: 'played',
    detail: '',
  };
  await loadLanguage(language);
  installFakeHost({ handlers: { get_activity: () => [entry] } });
  await mount({ settings: { streamApp: 'other', streamPresets: [PRESET], tips: {}, language } }, <ActivityLog />);
  await settle();
  expect(document.querySelector('.activity-row__detail').textContent).toBe(quoted);
});

describe('activity log rules', () => {
  const entry = (at, extra = {}) => ({
    at,
    itemId: 'a',
    itemName: 'Horn',
    source: { type: 'hotkey' },
    outcome: 'played',
    detail: '',
    ...extra,
  });
  test.each([
    ['9 s apart', 9000, 'played', [5]],
    ['11 s apart', 11000, 'played', [1, 1, 1, 1, 1]],
    ['stopped, 1 s apart', 1000, 'stopped', [1, 1, 1, 1, 1]],
  ])('five equal entries %s', (_, gap, outcome, counts) => {
    const list = [0, 1, 2, 3, 4].map((i) => entry(100000 - i * gap, { outcome }));
    expect(groupActivity(filterActivity(list, 'all')).map((g) => g.count)).toEqual(counts);
  });

  test('filters', () => {
    const list = ['played', 'queued', 'paused', 'stopped', 'blocked', 'cooldown'].map((outcome, i) =>
      entry(i, { outcome }),
    );
    expect(filterActivity(list, 'played').map((e) => e.outcome)).toEqual(['queued', 'played']);
    expect(filterActivity(list, 'problems').map((e) => e.outcome)).toEqual(['cooldown', 'blocked']);
  });

  // In the language's money format, with the currency's decimals.
  test.each([
    [{ type: 'trune', amount: 1234, currency: 'EUR' }, 'en', '€12.34'],
    [{ type: 'trune', amount: 450, currency: 'eur' }, 'de', '4,50\u00a0€'],
    [{ type: 'trune', amount: 1234, currency: 'JPY' }, 'en', '¥1,234'],
    [{ type: 'trune', amount: 1234, currency: 'KWD' }, 'en', 'KWD\u00a01.234'],
    [{ type: 'tip', amount: 5, currency: 'USD' }, 'en', '$5.00'],
    [{ type: 'tip', amount: 4.5, currency: 'EUR' }, 'fr', '4,50\u00a0€'],
    [{ type: 'twitch', amount: 1500, currency: null }, 'de', '1.500'],
  ])('amount of %o in %s', (source, locale, text) => {
    expect(sourceAmountText(source, locale)).toBe(text);
  });

  test('a tip waiting for the overlay is one row until a later entry tells how it went', () => {
    const trune = { type: 'trune', seq: 4, user: 'Ann', amount: 450, currency: 'eur', message: null, test: false };
    const wait = (at) => ({ ...entry(at, { outcome: 'offline', detail: 'err.play.waitingOverlay' }), source: trune });
    const waits = [wait(1), wait(4), wait(7)];
    expect(groupActivity(filterActivity(waits, 'all')).map((g) => g.count)).toEqual([3]);
    const played = { ...entry(9, { outcome: 'played' }), source: trune };
    expect(filterActivity([...waits, played], 'all').map((e) => e.outcome)).toEqual(['played']);
    // Another tip's wait stays.
    const other = { ...wait(8), source: { ...trune, seq: 5 } };
    expect(filterActivity([...waits, other, played], 'all').map((e) => e.source.seq)).toEqual([4, 5]);
  });
});
