import { afterEach, describe, expect, test } from 'vitest';
import { act } from 'react';
import { setClock } from '../src/shared/clock.js';
import { TipPageProfile, TipWidgetsPanel, withLang } from '../src/viewers/tipmenu/TipPagePanels.jsx';
import { mountApp } from './app-host.jsx';
import { installFakeHost } from './fake-host.js';
import { settle, click } from './render.js';

afterEach(() => {
  setClock();
  delete window.__quibbet;
  document.body.innerHTML = '';
});

function type(input, text) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  return act(async () => {
    set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

const mount = (el, streamer) => mountApp(el(streamer));

const byText = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const inputs = () => [...document.querySelectorAll('input')];

describe('tip page profile', () => {
  test('the link name is lower-cased, checked against the rule, and spaces alone change nothing', async () => {
    installFakeHost();
    await mount((s) => <TipPageProfile streamer={s} currency="EUR" />, { slug: 'ann', displayName: 'Ann' });
    const [slug, name] = inputs();
    await type(slug, 'My_Page');
    expect(slug.value).toBe('my_page');
    expect(document.body.textContent).toContain('Old links and QR codes keep working for 180 days.');
    await type(slug, 'ab');
    expect(byText('Save').disabled).toBe(true);
    expect(document.body.textContent).toContain('Use 3–25 characters');
    await type(slug, 'ann');
    await type(name, '  Ann ');
    expect(byText('Save').disabled).toBe(true);
  });

  test('a taken link name stays under the field', async () => {
    installFakeHost({
      handlers: {
        streamer_save_profile: () => {
          throw { code: 'slug_taken', message: 'x' };
        },
      },
    });
    await mount((s) => <TipPageProfile streamer={s} currency="EUR" />, { slug: 'ann' });
    await type(inputs()[0], 'bob_1');
    await click(byText('Save'));
    await settle();
    expect(document.body.textContent).toContain('This link name is taken.');
  });
});

describe('tip widgets panel', () => {
  const goal = { title: 'New mic', target: 5000, since: 111 };
  test.each([
    ['Save', 'keeps since', 111],
    ['Reset progress', 'sets since to now', 1_900_000_000],
  ])('%s %s; 12.5 EUR is saved as 1250', async (buttonText, _, since) => {
    setClock({ now: () => 1_900_000_000_000 });
    const host = installFakeHost({
      handlers: {
        streamer_save_profile: () => ({}),
        live_widgets_urls: () => ({ goal: 'http://127.0.0.1:1/widget/goal?lang=en', top: 'x', recent: 'y' }),
      },
    });
    await mount((s) => <TipWidgetsPanel streamer={s} currency="EUR" />, { settings: { widgets: { goal } } });
    await type(inputs()[1], '12.5');
    await click(byText(buttonText));
    await settle();
    const sent = host.calls.find((c) => c.cmd === 'streamer_save_profile').args.profile.settings.widgets.goal;
    expect(sent).toEqual({ title: 'New mic', target: 1250, since });
    expect(host.calls.some((c) => c.cmd === 'live_widgets_refresh')).toBe(true);
  });

  test('a target of 0 keeps Save disabled; a stopped server explains itself and Retry reads the addresses again', async () => {
    let running = false;
    installFakeHost({
      handlers: {
        live_widgets_urls: () => {
          if (!running) throw 'err.overlayNotReady';
          return { goal: 'http://127.0.0.1:1/widget/goal', top: 'x', recent: 'y' };
        },
      },
    });
    await mount((s) => <TipWidgetsPanel streamer={s} currency="EUR" />, {});
    await type(inputs()[0], 'Mic');
    await type(inputs()[1], '0');
    expect(byText('Save').disabled).toBe(true);
    expect(document.querySelector('[role=alert]').textContent).toContain('Overlay server isn’t running');
    expect(byText('Copy').disabled).toBe(true);
    running = true;
    await click(byText('Try again'));
    await settle();
    expect(document.querySelector('[role=alert]')).toBeNull();
    expect(byText('Copy').disabled).toBe(false);
  });

  test('a copied widget address carries the settings language', () => {
    expect(withLang('http://127.0.0.1:5/widget/goal?lang=en&x=1', 'de')).toBe(
      'http://127.0.0.1:5/widget/goal?lang=de&x=1',
    );
  });
});
