import { afterEach, describe, expect, test } from 'vitest';
import { act, useState } from 'react';
import { setClock } from '../src/shared/clock.js';
import { installManualClock } from './manual-clock.js';
import { AppProvider } from '../src/app/provider.jsx';
import { RulesView } from '../src/viewers/RulesView.jsx';
import { installFakeHost } from './fake-host.js';
import { click, render, settle } from './render.js';

afterEach(() => {
  delete window.__quibbet;
  document.body.innerHTML = '';
});

const SETTINGS = {
  language: 'en',
  onboarded: true,
  viewerLimitSecs: 0,
  cooldownExemptRoles: [],
  blockedUsers: [],
  tips: { truneTts: false },
};
const STREAMER = {
  slug: 'me',
  connect: { status: 'active', currency: 'sek' },
  settings: { minAmount: 2000, messages: 'off', previousMessages: 'auto', stopWords: [], allowWords: [] },
};
const mods = (n) => Array.from({ length: n }, (_, i) => ({ email: `m${i}@x.se` }));

const installHost = (handlers, streamer = STREAMER) =>
  installFakeHost({
    handlers: {
      get_library: () => [],
      get_settings: () => SETTINGS,
      get_status: () => ({ hotkeyErrors: {} }),
      get_activity: () => [],
      list_voices: () => [],
      streamer_save_profile: ({ profile }) => ({
        ...streamer,
        settings: { ...streamer.settings, ...profile.settings },
      }),
      ...handlers,
    },
  });

async function mount(handlers, streamer = STREAMER) {
  const host = installHost(handlers, streamer);
  await render(
    <AppProvider>
      <RulesView streamer={streamer} currency="SEK" onSetup={() => {}} />
    </AppProvider>,
  );
  await settle();
  return host;
}

const input = (el, value) =>
  act(async () => {
    const setter = Object.getOwnPropertyDescriptor(window.HTMLInputElement.prototype, 'value').set;
    setter.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
const submit = (form) => act(async () => form.requestSubmit());
const alertText = () =>
  document.querySelector('section[aria-labelledby="rules-moderators"] [role="alert"]')?.textContent;

describe('moderators', () => {
  test('ten moderators disable adding', async () => {
    await mount({ streamer_moderators: () => ({ moderators: mods(10) }) });
    expect(document.querySelectorAll('.mods-list li')).toHaveLength(10);
    expect(document.getElementById('rules-mod-email').disabled).toBe(true);
  });

  test('a bad address is refused here; a refusal of the service shows its own text', async () => {
    let list = mods(2);
    const host = await mount({
      streamer_moderators: () => ({ moderators: list }),
      streamer_moderator_add: ({ email }) => {
        if (email === 'full@x.se') throw { code: 'moderator_limit', message: 'limit' };
        list = [...list, { email }];
        return null;
      },
    });
    const field = document.getElementById('rules-mod-email');
    await input(field, 'not-an-address');
    await submit(field.form);
    expect(alertText()).toBe('Enter a valid email address.');
    expect(host.calls.some((c) => c.cmd === 'streamer_moderator_add')).toBe(false);

    await input(field, '  Full@X.se ');
    await submit(field.form);
    await settle();
    expect(alertText()).toBe('You can add up to 10 moderators.');

    await input(field, 'New@X.se');
    await submit(field.form);
    await settle();
    expect(alertText()).toBeUndefined();
    expect([...document.querySelectorAll('.mods-list li span')].map((e) => e.textContent)).toContain('new@x.se');
    expect(field.value).toBe('');
  });
});

describe('tip rules', () => {
  test('messages switched on return to the previous mode; only the changed key is sent', async () => {
    const host = await mount({ streamer_moderators: () => ({ moderators: [] }) });
    const toggle = document.querySelector('section[aria-labelledby="rules-tips"] .toggle input');
    await click(toggle);
    await settle();
    const sent = host.calls.filter((c) => c.cmd === 'streamer_save_profile').map((c) => c.args.profile.settings);
    expect(sent).toEqual([{ messages: 'auto', language: 'en' }]);
  });

  test('a minimum tip of 0 is not sent and snaps back', async () => {
    const host = await mount({ streamer_moderators: () => ({ moderators: [] }) });
    const field = document.getElementById('rules-min');
    expect(field.value).toBe('20.00');
    await input(field, '0');
    await act(async () => field.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    expect(field.value).toBe('20.00');
    await input(field, '25.5');
    await act(async () => field.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
    await settle();
    const sent = host.calls
      .filter((c) => c.cmd === 'streamer_save_profile')
      .map((c) => c.args.profile.settings.minAmount);
    expect(sent).toEqual([2550]);
  });

  // A server's failure never leaves a field that looks saved, nor waits for a press: the minimum
  // and the words stay as typed and marked, and go again by themselves, each wait twice the one
  // before, until saved. A refusal shows the saved minimum again.
  test('a minimum and words a server failed to save stay, marked, and are sent again by themselves until saved', async () => {
    const time = installManualClock();
    try {
      const answers = ['server', 'server', 'server', null, 'bad_amount'];
      const at = [];
      const host = await mount({
        streamer_moderators: () => ({ moderators: [] }),
        streamer_save_profile: ({ profile }) => {
          at.push(time.now());
          const code = answers.shift();
          if (code) throw { code, message: 'Profile store is read-only' };
          return { ...STREAMER, settings: { ...STREAMER.settings, ...profile.settings } };
        },
      });
      const advance = (ms) => act(() => time.advance(ms, settle));
      const field = document.getElementById('rules-min');
      await input(field, '3.5');
      await act(async () => field.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
      await settle();
      expect(field.value).toBe('3.5');
      const minLine = () => field.closest('.row').querySelector('[role="alert"]');
      expect(minLine().textContent).toContain('Couldn’t save');
      // A change of another typed rule carries the minimum with it, and starts the waits over.
      const words = document.querySelector('.rules-words textarea');
      await act(async () => {
        const setter = Object.getOwnPropertyDescriptor(window.HTMLTextAreaElement.prototype, 'value').set;
        setter.call(words, 'spam');
        words.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await advance(1000);
      await act(async () => words.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
      await settle();
      expect(words.value).toBe('spam');
      const wordsLine = document.querySelector('.rules-words [role="alert"]');
      expect(wordsLine.textContent).toContain('Not saved yet.');
      expect([...wordsLine.querySelectorAll('button')].map((b) => b.textContent)).toEqual(['Try again']);
      // Each failed change told once; the resend at 3 s that fails again adds no toast.
      await advance(2500);
      expect(at).toEqual([0, 1000, 3000]);
      expect(document.querySelectorAll('.toast--error')).toHaveLength(2);
      await advance(10 * 60000);
      const sent = host.calls.filter((c) => c.cmd === 'streamer_save_profile').map((c) => c.args.profile.settings);
      expect(sent.map(({ language, ...rest }) => rest)).toEqual([
        { minAmount: 350 },
        { minAmount: 350, stopWords: ['spam'] },
        { minAmount: 350, stopWords: ['spam'] },
        { minAmount: 350, stopWords: ['spam'] },
      ]);
      expect(at).toEqual([0, 1000, 3000, 7000]);
      expect(minLine()).toBeNull();
      expect(document.querySelector('.rules-words [role="alert"]')).toBeNull();
      // Refused: the saved minimum again, nothing sent by itself.
      await input(field, '1');
      await act(async () => field.dispatchEvent(new FocusEvent('focusout', { bubbles: true })));
      await settle();
      await advance(10 * 60000);
      expect(field.value).toBe('20.00');
      expect(minLine()).toBeNull();
      expect(at).toHaveLength(5);
    } finally {
      setClock();
    }
  });

  // The saved rules change while one field is being typed in (another rule saved, another
  // window): the typed text stays as typed and is what its commit sends; untouched fields follow.
  test('a newer saved rule never rewrites the field being typed in; untouched fields follow it', async () => {
    let setStreamerHere;
    function Owner() {
      const [streamer, set] = useState(STREAMER);
      setStreamerHere = set;
      return <RulesView streamer={streamer} currency="SEK" onSetup={() => {}} />;
    }
    const host = installHost({ streamer_moderators: () => ({ moderators: [] }) });
    await render(
      <AppProvider>
        <Owner />
      </AppProvider>,
    );
    await settle();
    const field = document.getElementById('rules-min');
    const [stop, allow] = document.querySelectorAll('.rules-words textarea');
    await act(async () => field.focus());
    await input(field, '3.5');
    await act(async () =>
      setStreamerHere({ ...STREAMER, settings: { ...STREAMER.settings, minAmount: 2500, stopWords: ['spam'] } }),
    );
    await act(async () =>
      setStreamerHere({
        ...STREAMER,
        settings: { ...STREAMER.settings, minAmount: 2500, stopWords: ['spam'], allowWords: ['ok'] },
      }),
    );
    expect(field.value).toBe('3.5');
    expect([stop.value, allow.value]).toEqual(['spam', 'ok']);
    await act(async () => field.blur());
    await settle();
    const sent = host.calls.filter((c) => c.cmd === 'streamer_save_profile').map((c) => c.args.profile.settings);
    expect(sent.map(({ language, ...rest }) => rest)).toEqual([{ minAmount: 350 }]);
  });
});
