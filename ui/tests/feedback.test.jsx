import { afterEach, describe, expect, test, vi } from 'vitest';
import { act } from 'react';
import { AppProvider } from '../src/app/provider.jsx';
import { mountApp, toastTexts } from './app-host.jsx';
import { FeedbackDialog, feedbackErrorKey, measureFeedback } from '../src/feedback/Feedback.jsx';
import { shouldAskRating } from '../src/app/rating.js';
import { installFakeHost } from './fake-host.js';
import { render, settle, click } from './render.js';
import { screen, within } from './roles.js';

afterEach(() => {
  delete window.__quibbet;
  document.body.innerHTML = '';
  localStorage.clear();
});

const button = (name) =>
  [...document.querySelectorAll('button')].find(
    (b) => b.textContent.trim() === name || b.getAttribute('aria-label') === name,
  );
const sends = (host) => host.calls.filter((c) => c.cmd === 'send_feedback').map((c) => c.args);

const type = (el, value) =>
  act(async () => {
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });

async function openDialog(draft = { kind: 'bug', context: 'manual' }) {
  const onClose = vi.fn();
  await mountApp(<FeedbackDialog draft={draft} onClose={onClose} />);
  const dialog = screen.getByRole('dialog', { name: 'Send feedback' });
  return {
    onClose,
    dialog,
    area: within(dialog).getByRole('textbox'),
    hint: () => dialog.querySelector('.field-hint').textContent,
  };
}

describe('feedback rules', () => {
  test.each([
    ['  123456789  ', 9, 0],
    ['see https://a.example and www.b.example', 39, 2],
    ['😀'.repeat(5), 5, 0],
  ])('%j measures %i characters and %i links', (text, n, links) => expect(measureFeedback(text)).toEqual({ n, links }));

  test.each([
    ['offline', 'feedback.err.offline'],
    ['signed_out', 'feedback.err.signedOut'],
    ['message_length', 'feedback.err.length'],
    ['too_many_links', 'feedback.err.links'],
    ['boom', 'feedback.err.failed'],
  ])('failure %j maps to %j', (failure, key) => expect(feedbackErrorKey(failure)).toBe(key));

  test.each([
    [{ streamsEnded: 3 }, {}, true],
    [{ activeDays: 3 }, {}, true],
    [{ streamsEnded: 2, activeDays: 2 }, {}, false],
    [{ streamsEnded: 5, feedbackPromptDone: true }, {}, false],
    [{ streamsEnded: 5 }, { onboardingOpen: true }, false],
    [{ streamsEnded: 5 }, { isMain: false }, false],
  ])('settings %j with %j ask: %s', (settings, over, ask) =>
    expect(shouldAskRating({ isMain: true, dismissed: false, onboardingOpen: false, settings, ...over })).toBe(ask),
  );
});

describe('feedback dialog', () => {
  test('sends only 10 to 2000 code points with at most two links, and keeps the text in storage', async () => {
    installFakeHost();
    const d = await openDialog();
    await type(d.area, '  123456789  ');
    expect(button('Send').disabled).toBe(true);
    expect(d.hint()).toContain('9 of 2000');
    expect(localStorage.getItem('quibbet.feedbackDraft')).toBe('  123456789  ');
    await type(d.area, 'http://a.example http://b.example http://c.example');
    expect(d.hint()).toBe('Use at most 2 links.');
    expect(button('Send').disabled).toBe(true);
    await type(d.area, 'http://a.example http://b.example');
    expect(button('Send').disabled).toBe(false);
    await type(d.area, '😀'.repeat(2001));
    expect(d.hint()).toBe('Write between 10 and 2000 characters.');
    await type(d.area, '');
    expect(localStorage.getItem('quibbet.feedbackDraft')).toBeNull();
  });

  test('diagnostics follow the kind until touched, and carry the error text only while on', async () => {
    const host = installFakeHost({ handlers: { send_feedback: () => ({ duplicate: true }) } });
    const d = await openDialog({ kind: 'bug', context: 'error', errorText: 'Something went wrong: x' });
    const toggle = () => within(d.dialog).getByRole('checkbox', { name: 'Attach diagnostics' });
    expect(toggle().checked).toBe(true);
    await click(button('Idea'));
    expect(toggle().checked).toBe(false);
    await click(toggle());
    await click(button('Bug'));
    await click(button('Other'));
    expect(toggle().checked).toBe(true);
    await click(toggle());
    await type(d.area, 'It crashed when I pressed play');
    await click(button('Send'));
    await settle();
    expect(sends(host)).toEqual([
      {
        kind: 'other',
        message: 'It crashed when I pressed play',
        rating: null,
        context: 'error',
        includeDiagnostics: false,
        errorText: null,
      },
    ]);
    expect(toastTexts()).toEqual(['You already sent this message. Thanks!']);
    expect(localStorage.getItem('quibbet.feedbackDraft')).toBeNull();
    expect(d.onClose).toHaveBeenCalled();
  });

  test.each([
    ['offline', "Couldn't reach Quibbet"],
    ['signed_out', 'isn’t connected to the Quibbet service'],
  ])('a send failed with %j stays open with the text and says why', async (failure, says) => {
    installFakeHost({ handlers: { send_feedback: () => Promise.reject(failure) } });
    const d = await openDialog();
    await type(d.area, 'A long enough message');
    await click(button('Send'));
    await settle();
    expect(within(d.dialog).getByRole('alert').textContent).toContain(says);
    expect(d.onClose).not.toHaveBeenCalled();
    expect(localStorage.getItem('quibbet.feedbackDraft')).toBe('A long enough message');
  });
});

describe('rating prompt', () => {
  const SETTINGS = { language: 'en', onboarded: true, streamsEnded: 3, feedbackPromptDone: false };
  const ASK = 'How are your streams going with Quibbet?';
  const host = (extra = {}) =>
    installFakeHost({
      handlers: {
        get_library: () => [],
        get_settings: () => SETTINGS,
        get_status: () => ({ overlayClients: 0, hotkeyErrors: {} }),
        get_activity: () => [],
        ...extra,
      },
    });

  test('thumbs-down sends the rating −1, marks the prompt done and opens the dialog as "other"', async () => {
    const h = host({ send_feedback: () => ({ duplicate: false }) });
    await render(<AppProvider>{null}</AppProvider>);
    await settle();
    expect(screen.queryByRole('dialog', { name: ASK })).not.toBeNull();
    await click(button('Something is wrong'));
    await settle();
    expect(sends(h)).toEqual([
      { kind: 'rating', message: '', rating: -1, context: 'after_stream', includeDiagnostics: false, errorText: null },
    ]);
    expect(h.calls.some((c) => c.cmd === 'feedback_prompt_done')).toBe(true);
    expect(screen.queryByRole('dialog', { name: ASK })).toBeNull();
    expect(toastTexts()[0]).toBe('Thanks for rating Quibbet.');
    expect(document.querySelector('.modal[role=dialog]').textContent).toContain('Send feedback');
    expect(button('Other').getAttribute('aria-pressed')).toBe('true');
  });

  test('a failed rating shows one error toast without a Report action and opens nothing', async () => {
    const h = host({ send_feedback: () => Promise.reject('limit'), feedback_prompt_done: () => Promise.reject('io') });
    await render(<AppProvider>{null}</AppProvider>);
    await settle();
    await click(button('Going well'));
    await settle();
    expect(toastTexts()).toEqual(["You've sent a lot of feedback recently. Please try again later."]);
    expect(button('Report')).toBeUndefined();
    expect(document.querySelector('[role=dialog]')).toBeNull();
    expect(sends(h)[0].rating).toBe(1);
  });
});
