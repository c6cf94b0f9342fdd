// The card editor's rules and the stage preview's geometry and OBS picture poll.
import { describe, expect, test, afterEach } from 'vitest';
import { createElement } from 'react';
import { render, settle } from './render.js';
import { installFakeHost } from './fake-host.js';
import { installManualClock } from './manual-clock.js';
import { setClock } from '../src/shared/clock.js';
import {
  nextTipSettings,
  commandText,
  filterSources,
  isWebLink,
  loginText,
  parseTags,
  sampleSpeechText,
  tabErrors,
  toggleRole,
  validateDraft,
} from '../src/editor/card-rules.js';
import { shortcutFromKeyEvent } from '../src/shared/hotkeys.js';
import { ghostSize, placementRect, spanRect, useObsFrame } from '../src/editor/stage.js';
import { t } from '../src/i18n/index.js';
import { AppProvider } from '../src/app/provider.jsx';
import { StagePreview } from '../src/editor/StagePreview.jsx';
import { act } from 'react';

describe('editor rules', () => {
  test.each([
    [{ key: 'S', code: 'KeyS', ctrlKey: true, shiftKey: true }, 'CmdOrCtrl+Shift+KeyS'],
    [{ key: 's', code: 'KeyS' }, null],
    [{ key: 'F9', code: 'F9' }, 'F9'],
    [{ key: 'Control', code: 'ControlLeft', ctrlKey: true }, null],
    [{ key: '1', code: 'Digit1', altKey: true }, 'Alt+Digit1'],
    [{ key: 'a', code: 'KeyA', metaKey: true }, null],
  ])('shortcut of %o is %s', (event, accel) => {
    expect(shortcutFromKeyEvent(event, true)).toBe(accel);
  });

  test.each([
    ['ftp://x.y/z', false],
    ['https://', false],
    ['HTTPS://x.y/z', true],
    ['  http://a.b/c.gif  ', true],
    ['https://a b', false],
  ])('link %j valid: %s', (url, ok) => expect(isWebLink(url)).toBe(ok));

  test('roles stay in sub, vip, mod order', () => {
    expect(toggleRole(['mod'], 'sub')).toEqual(['sub', 'mod']);
    expect(toggleRole(['sub', 'mod'], 'mod')).toEqual(['sub']);
    expect(toggleRole(['mod'], 'vip')).toEqual(['vip', 'mod']);
  });

  test('typed commands, logins and tags are normalised', () => {
    expect(commandText('!!play me')).toBe('!playme');
    expect(commandText('')).toBe('!');
    expect(loginText('@Some_Viewer ')).toBe('some_viewer');
    expect(parseTags('Hype, fail, hype, , ')).toEqual(['hype', 'fail']);
  });

  test('validation marks the tabs that hold errors', () => {
    const draft = {
      sound: { startMs: 1000, endMs: 1000 },
      visual: { source: { type: 'url', url: 'ftp://a' } },
      triggers: [
        { type: 'chatCommand', command: '!' },
        { type: 'cheer', minBits: 100, maxBits: null },
        { type: 'tip', minAmount: 5, maxAmount: 2 },
      ],
      obsActions: [{ type: 'sourceVisibility', scene: 'A', source: ' ' }],
    };
    const v = validateDraft(draft, true);
    // The line under the triggers says which: a field to fill in, or a maximum below the minimum.
    expect(v).toEqual({ trim: true, url: true, triggers: ['empty', null, 'range'], obs: [true] });
    expect(validateDraft(draft, false).obs).toEqual([]);
    expect(tabErrors(validateDraft({ triggers: [] }, false), true)).toEqual({
      main: false,
      trigger: true,
      advanced: false,
    });
  });

  test('sources with filters: each name once, the last scene counts', () => {
    const targets = {
      scenes: [
        {
          name: 'A',
          sources: [
            { name: 'Cam', filters: ['Blur'] },
            { name: 'Mic', filters: [] },
          ],
        },
        {
          name: 'B',
          sources: [
            { name: 'Cam', filters: ['Key', 'Crop'] },
            { name: 'Text', filters: ['Glow'] },
          ],
        },
      ],
    };
    expect(filterSources(targets)).toEqual([
      ['Cam', ['Key', 'Crop']],
      ['Text', ['Glow']],
    ]);
  });

  test('the speech sample fills everything but the message', () => {
    expect(sampleSpeechText('{item} {user} {amount} {message}', 'Bonk', t)).toBe('Bonk viewer 5 USD {message}');
    expect(sampleSpeechText('{item}', '', t)).toBe('meme');
  });
});

describe('tip price proposals', () => {
  const off = { on: false, price: 0, tts: false };
  const on = (price) => ({ on: true, price, tts: false });
  test.each([
    ['switching selling on proposes the default price', off, on(0), 200, 300],
    ['never below the floor', off, on(0), 500, 500],
    ['switching on keeps a price the entry had', off, on(450), 200, 450],
    ['an emptied field stays empty while typing', on(300), on(NaN), 200, NaN],
    ['a typed 0 stays 0', on(300), on(0), 200, 0],
    ['a typed price stays', on(0), on(5), 200, 5],
  ])('%s', (_, prev, next, floor, price) => {
    expect(nextTipSettings(prev, next, 'USD', floor).price).toBe(price);
  });
});

describe('stage geometry', () => {
  test('a wide banner is fitted to the area width', () => {
    const s = ghostSize(0.8, 4, 16 / 9);
    expect(s.w).toBe(1);
    expect(s.h).toBeCloseTo(0.8 / 1.8, 3);
  });

  test('quick positions keep the safe margin; custom may stick out', () => {
    const r = placementRect('topRight', 0.2, 0.3, 0.05);
    expect(r.x + r.w / 2).toBeCloseTo(0.85);
    expect(r.y + r.h / 2).toBeCloseTo(0.05 + 0.15);
    expect(placementRect('custom', 0.2, 0.2, 0.05, 0.98, 0.5).x + 0.2).toBeGreaterThan(1);
    expect(placementRect('fullscreen', 0.2, 0.2, 0.05)).toEqual({ x: 0, y: 0, w: 1, h: 1 });
  });

  test('a drawn span is clamped to the area', () => {
    expect(spanRect(0.9, 0.5, 1.3, 0.2)).toEqual({ x: 0.9, y: 0.2, w: expect.closeTo(0.1), h: expect.closeTo(0.3) });
  });
});

describe('OBS picture poll', () => {
  let time;
  const advance = (ms) => time.advance(ms, settle);
  afterEach(() => setClock(null));

  test('1 s after an answer, 2 s when a round is slow, 3 s after a failure; nothing after stopping', async () => {
    time = installManualClock();
    const rounds = [];
    const plan = [
      { ok: true, takes: 0 },
      { ok: true, takes: 500 },
      { ok: false, takes: 0 },
      { ok: true, takes: 0 },
    ];
    installFakeHost({
      handlers: {
        obs_preview_frame: (args) => {
          rounds.push({ at: time.now(), args });
          const step = plan[rounds.length - 1] || { ok: true, takes: 0 };
          time.pass(step.takes);
          if (!step.ok) throw 'err.obsOff';
          return { image: 'data:image/jpeg;base64,', canvas: { w: 1920, h: 1080 }, overlayRect: null, scene: 'Live' };
        },
      },
    });
    let seen = null;
    function Probe({ enabled }) {
      seen = useObsFrame(enabled, null);
      return null;
    }
    const view = await render(createElement(Probe, { enabled: true }));
    await settle();
    await advance(1000);
    await advance(2000);
    await advance(3000);
    expect(rounds.map((r) => r.at)).toEqual([0, 1000, 3000, 6000]);
    expect(rounds[0].args).toEqual({ maxWidth: 640 });
    expect(seen.frame.scene).toBe('Live');
    await view.rerender(createElement(Probe, { enabled: false }));
    expect(seen.frame).toBe(null);
    await advance(10000);
    expect(rounds).toHaveLength(4);
    await view.unmount();
  });
});

describe('keep-clear zones', () => {
  test('a drawn zone is added unless it is 2 % of the area or less in either direction', async () => {
    installFakeHost({
      handlers: {
        get_library: () => [],
        get_settings: () => ({ language: 'en', onboarded: true }),
        get_status: () => ({ overlayClients: 1, hotkeyErrors: {}, serverBase: 'http://127.0.0.1:9' }),
        get_activity: () => [],
      },
    });
    const changes = [];
    const stage = { previewBackground: 'none', previewImage: null, canvas: 'landscape', safeMargin: 0.05, avoid: [] };
    const view = await render(
      createElement(AppProvider, null, createElement(StagePreview, { stage, onChange: (s) => changes.push(s) })),
    );
    await settle();
    const area = view.host.querySelector('.stage-area');
    area.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1000, height: 500 });
    const drag = async ([x0, y0], [x1, y1]) => {
      const fire = (type, x, y) =>
        area.dispatchEvent(
          new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 }),
        );
      await act(async () => fire('pointerdown', x0, y0));
      await act(async () => fire('pointermove', x1, y1));
      await act(async () => fire('pointerup', x1, y1));
    };
    await drag([100, 100], [115, 300]); // 1.5 % wide
    await drag([100, 100], [400, 109]); // 1.8 % high
    expect(changes).toEqual([]);
    await drag([400, 300], [100, 100]);
    expect(changes).toHaveLength(1);
    const [zone] = changes[0].avoid;
    expect(zone).toEqual({ x: 0.1, y: 0.2, w: expect.closeTo(0.3), h: expect.closeTo(0.4), label: 'Zone' });
    expect(view.host.querySelector('.stage-zone--drawing')).toBe(null);
    await view.unmount();
  });
});
