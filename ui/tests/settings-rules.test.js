import { describe, expect, test } from 'vitest';
import { loadLanguage, makeTranslator, t } from '../src/i18n/index.js';
import {
  parseBlockedWords,
  runUpdateCheck,
  streamDeviceChoices,
  tabFromQuery,
  testFailureText,
} from '../src/settings/settings-rules.js';

describe('settings window rules', () => {
  test.each([
    ['?window=settings&tab=voice', 'voice'],
    ['?window=settings&tab=advanced', 'advanced'],
    ['?window=settings&tab=nope', 'general'],
    ['?window=settings', 'general'],
  ])('the query %s opens %s', (q, tab) => expect(tabFromQuery(q)).toBe(tab));

  test('blocked words: commas and lines, trimmed, exact repeats dropped, order kept', () => {
    expect(parseBlockedWords('word\nWord\n\n\nword  , other')).toEqual(['word', 'Word', 'other']);
  });

  test.each([
    ['no_overlay_answer and audio_blocked', 'Overlay audio blocked or muted'],
    ['timeout: no_overlay_answer (x)', 'No overlay answered'],
    ['no_audio', 'No overlay audio in this play'],
    ['audio thread is not running', 'audio thread is not running'],
    ['no overlay connected', 'Overlay not connected'],
    ['err.audioTest.noVoiceDevice', 'Choose a voice chat device first'],
    ['err.audioTest.deviceGone{"device":"CABLE Input"}', 'CABLE Input is not connected'],
  ])('a route test failing with %s reads %s', (failure, text) => expect(testFailureText(failure, t)).toBe(text));

  test('the voice route test names the missing device in the window language', async () => {
    await loadLanguage('ja');
    const ja = makeTranslator('ja');
    expect(testFailureText('err.audioTest.noVoiceDevice', ja)).toBe('先にボイスチャット用のデバイスを選んでください');
  });

  test('update checks: an update, none, a build without updates, another failure', async () => {
    expect(await runUpdateCheck(async () => ({ version: '1.2.0', notes: '' }), t)).toEqual({
      available: true,
      version: '1.2.0',
    });
    expect(await runUpdateCheck(async () => null, t)).toEqual({ latest: true });
    expect(await runUpdateCheck(() => Promise.reject('UPDATES_DISABLED'), t)).toEqual({
      error: true,
      text: 'Updates are disabled in this build',
    });
    expect(await runUpdateCheck(() => Promise.reject('offline'), t)).toEqual({ error: true, text: 'offline' });
  });

  test('stream devices: virtual ones first, list order kept in both groups', () => {
    const list = [{ name: 'A' }, { name: 'V1', isVirtual: true }, { name: 'B' }, { name: 'V2', isVirtual: true }];
    expect(streamDeviceChoices(list).map((d) => d.name)).toEqual(['V1', 'V2', 'A', 'B']);
  });
});
