// Back-end messages carried as keyed texts: how they read once translated, which activity
// entries are also toasted, and which cards the board marks for missing media.
import { beforeAll, describe, expect, test } from 'vitest';
import { hasKeyed, keyedDetail, keyedText, parseKeyed } from '../src/app/keyed-text.js';
import {
  activityToastText,
  errorToastText,
  isExpectedFailure,
  missingMediaCards,
  outcomeToastText,
} from '../src/app/report-error.js';
import { loadLanguage, makeTranslator } from '../src/i18n/index.js';

const en = makeTranslator('en');

// The texts as the back end writes them (import lines, a joined import failure, link errors).
const IMPORT_LINES = [
  'err.import.unsupported{"name":"notes.txt","ext":"txt"}',
  'err.import.notSound{"name":"broken"}',
  'err.import.tooLarge{"name":"Big Song","limit":"50"}',
  'err.import.noMedia{"name":"empty"}',
  'err.import.limit{"n":"500"}',
];
const URL_ERRORS = [
  'err.url.unknownHost{"host":"nowhere.example"}',
  'err.url.unreachable{"host":"127.0.0.1"}',
  'err.url.notFound{"host":"127.0.0.1"}',
  'err.url.tooLarge{"host":"127.0.0.1","limit":"50"}',
  'err.url.invalid{"url":"not a url"}',
  'err.url.scheme',
];

describe('keyed texts', () => {
  test.each([
    ['err.obsOff', [{ key: 'err.obsOff', args: {} }]],
    ['err.import.tooLarge{"name":"a; b"}', [{ key: 'err.import.tooLarge', args: { name: 'a; b' } }]],
    // Joined lines, and plain English beside a keyed note (an activity detail).
    [
      'err.import.noMedia{"name":"x"}; err.import.limit{"n":"5"}',
      [
        { key: 'err.import.noMedia', args: { name: 'x' } },
        { key: 'err.import.limit', args: { n: '5' } },
      ],
    ],
    [
      'overlay not connected; err.mediaMissing{"files":"a.mp3"}',
      ['overlay not connected', { key: 'err.mediaMissing', args: { files: 'a.mp3' } }],
    ],
    // Not keyed: an English sentence, a key that is cut off, a brace that does not close.
    ['File is larger than 50 MB', ['File is larger than 50 MB']],
    ['err.import.tooLarge{"name":"x"', ['err.import.tooLarge{"name":"x"']],
    ['err.obsOff trailing words', ['err.obsOff trailing words']],
  ])('%s', (text, parts) => expect(parseKeyed(text)).toEqual(parts));

  test('translated with their arguments, a keyed argument translated too, plain parts kept', () => {
    expect(keyedText(en, IMPORT_LINES.slice(0, 2).join('; '))).toBe(
      'notes.txt: unsupported file type .txt; broken: no playable sound in this file (it is damaged, cut off or not really audio)',
    );
    expect(keyedText(en, 'err.obsAction.switchScene{"scene":"BRB","reason":"err.obsNotRunning"}')).toBe(
      `Couldn’t switch to scene “BRB”: ${en('err.obsNotRunning')}`,
    );
    expect(keyedText(en, 'user bob is blocked')).toBe('user bob is blocked');
    expect(hasKeyed('user bob is blocked')).toBe(false);
  });

  test('an import or link failure toasts its translated text, not "Something went wrong"', () => {
    expect(errorToastText(IMPORT_LINES[0], 'fallback', en, {})).toBe('notes.txt: unsupported file type .txt');
    expect(errorToastText('Command x not found', 'fallback', en, {})).toBe('fallback');
  });

  test('the size refusals show the limit the back end sends', () => {
    expect(keyedText(en, 'err.import.tooLarge{"name":"Big Song","limit":"64"}')).toBe(
      'Big Song: the file is larger than 64 MB',
    );
    expect(keyedText(en, 'err.url.tooLarge{"host":"127.0.0.1","limit":"64"}')).toBe(
      'The file at 127.0.0.1 is larger than 64 MB',
    );
  });
});

// A write the disk refused names the data folder and offers no bug report; a file the app could
// not read, or any other failure, still does.
const DISK_ERRORS = [
  'err.disk.full{"dir":"/home/a/.local/share/quibbet"}',
  'err.disk.readOnly{"dir":"/home/a/.local/share/quibbet"}',
  'err.disk.denied{"dir":"/home/a/.local/share/quibbet"}',
];

describe('disk refusals', () => {
  test.each(DISK_ERRORS)('%s is translated and expected', (text) => {
    const shown = errorToastText(text, 'fallback', en, {});
    expect(shown).toContain('/home/a/.local/share/quibbet');
    expect(shown).not.toContain('err.');
    expect(isExpectedFailure(text)).toBe(true);
  });
  test('disk refusals, alone or beside other lines the streamer fixes, are expected; a raw error is not', () => {
    expect(isExpectedFailure(`${DISK_ERRORS[0]}; ${DISK_ERRORS[1]}`)).toBe(true);
    expect(isExpectedFailure(`${DISK_ERRORS[0]}; ${IMPORT_LINES[0]}`)).toBe(true);
    expect(isExpectedFailure(`${DISK_ERRORS[0]}; writing /x/library.json.tmp: No space left on device`)).toBe(false);
    expect(isExpectedFailure('writing /x/library.json.tmp: No space left on device')).toBe(false);
  });
});

// A refused save reads as a line of the app's own; what failed, where and the system's words stay
// behind "Details", never in the line.
describe('refused saves', () => {
  const detail = 'writing /home/a/.local/share/quibbet/library.json.tmp: Input/output error';
  const cases = [
    { text: `err.save.failed${JSON.stringify({ detail })}`, line: en('err.save.failed') },
    {
      text: `err.disk.full${JSON.stringify({ dir: '/home/a/.local/share/quibbet', detail })}`,
      line: en('err.disk.full', { dir: '/home/a/.local/share/quibbet' }),
    },
  ];
  test.each(cases)('$text', ({ text, line }) => {
    const shown = errorToastText(text, 'fallback', en, {});
    expect(shown).toBe(line);
    expect(shown).not.toContain('Input/output');
    expect(keyedDetail(text)).toBe(detail);
  });
  test('a line without a detail has none, and several join theirs', () => {
    expect(keyedDetail(DISK_ERRORS[0])).toBe('');
    expect(keyedDetail('plain words')).toBe('');
    expect(keyedDetail(`${cases[0].text}; ${cases[1].text}`)).toBe(`${detail}\n${detail}`);
  });
});

describe('in Japanese', () => {
  let ja;
  beforeAll(async () => {
    await loadLanguage('ja');
    ja = makeTranslator('ja');
  });

  // What may stay Latin: the names the messages carry, the extension, units and OBS/ZIP/URL words.
  const NAMES =
    /notes\.txt|broken|Big Song|empty|nowhere\.example|127\.0\.0\.1|not a url|\.txt|\btxt\b|http|https|ZIP|MB|OBS|Twitch|BRB|a\.mp3|Boom|\/home\/a\/\.local\/share\/quibbet|Quibbet/g;
  const english = (text) => text.replace(NAMES, '').match(/[A-Za-z]{2,}/g);

  test.each([...IMPORT_LINES, IMPORT_LINES.join('; '), ...URL_ERRORS, ...DISK_ERRORS])('%s has no English', (text) => {
    const shown = errorToastText(text, 'fallback', ja, {});
    expect(shown).not.toBe('fallback');
    expect(english(shown)).toBeNull();
  });

  test('the toasts of a play with missing media and of a failed OBS action', () => {
    const played = { itemName: 'Boom', outcome: 'played', detail: 'err.mediaMissing{"files":"a.mp3"}' };
    const obs = {
      itemName: 'Boom',
      outcome: 'error',
      detail: 'err.obsAction.switchScene{"scene":"BRB","reason":"err.obsNotRunning"}',
    };
    for (const entry of [played, obs]) expect(english(activityToastText(entry, ja))).toBeNull();
  });
});

describe('plays', () => {
  const missing = (outcome, files = 'boom-1.mp3') => ({
    itemId: 'c',
    itemName: 'Boom',
    outcome,
    detail: `err.mediaMissing{"files":"${files}"}`,
  });

  test('an activity entry is toasted only for what the play answer did not tell', () => {
    expect(activityToastText(missing('played'), en)).toBe(
      en('play.mediaMissing', { name: 'Boom', files: 'boom-1.mp3' }),
    );
    expect(activityToastText(missing('error'), en)).toBe(
      en('play.mediaMissingNone', { name: 'Boom', files: 'boom-1.mp3' }),
    );
    expect(activityToastText({ itemName: 'Boom', outcome: 'played', detail: '' }, en)).toBeNull();
    expect(activityToastText({ itemName: 'Boom', outcome: 'cooldown', detail: '7s left' }, en)).toBeNull();
    // The window's own play answer stays quiet about it: the entry tells it.
    expect(outcomeToastText('error:err.mediaMissing{"files":"boom-1.mp3"}', en, {})).toBeNull();
    expect(outcomeToastText('blocked:VOD-safe', en, {})).toBe(
      en('play.notPlayed', { reason: `${en('outcome.blocked')}: VOD-safe` }),
    );
  });

  test('a play the audio output failed, and a hotkey off stream, are told whatever started the play', () => {
    const causes = [
      ['err.play.soundServerAway', 'the sound server was away'],
      ['err.play.deviceGone{"device":"Stream Sink"}', 'the sound device Stream Sink isn’t connected'],
      ['err.play.audioNoAnswer', 'the sound output didn’t answer'],
    ];
    for (const [detail, said] of causes) {
      for (const type of ['manual', 'hotkey', 'remote', 'api', 'twitch']) {
        const failed = { itemName: 'Boom', source: { type }, outcome: 'error', detail };
        expect(activityToastText(failed, en)).toBe(`“Boom” didn’t play: ${said}`);
      }
      // A click's own answer stays quiet about it: the entry tells it, once.
      expect(outcomeToastText(`error:${detail}`, en, {})).toBeNull();
    }
    // Off stream, a hotkey's entry and a click's answer are one engine answer, told alike: heard on
    // this computer instead, or not played at all.
    const hotkey = (detail) => ({ itemName: 'Boom', source: { type: 'hotkey' }, outcome: 'offline', detail });
    const told = [
      ['err.play.localOnly', en('err.play.localOnly')],
      ['err.play.localOnly; sound on Cable', en('err.play.localOnly')],
      ['err.play.noOverlay', outcomeToastText('offline', en, { streamApp: 'obs' })],
    ];
    for (const [detail, text] of told) {
      expect(activityToastText(hotkey(detail), en, false, { streamApp: 'obs' })).toBe(text);
      expect(outcomeToastText(`offline:${detail}`, en, { streamApp: 'obs' })).toBe(text);
    }
    // A click's offline play is told by its own answer, not again by its entry.
    expect(activityToastText({ ...hotkey('err.play.noOverlay'), source: { type: 'manual' } }, en)).toBeNull();
  });

  test('the board marks a card while its newest play found one of its own files gone', () => {
    const card = { id: 'c', sound: { file: 'boom-1.mp3' }, visual: { source: { type: 'file', file: 'boom-1.png' } } };
    expect(missingMediaCards([missing('played')], [card])).toEqual(new Set(['c']));
    expect(missingMediaCards([missing('error', 'boom-1.png')], [card])).toEqual(new Set(['c']));
    // A file attached since, or a later play that found everything.
    expect(missingMediaCards([missing('played')], [{ ...card, sound: { file: 'boom-2.mp3' } }])).toEqual(new Set());
    expect(missingMediaCards([{ itemId: 'c', outcome: 'played', detail: '' }, missing('played')], [card])).toEqual(
      new Set(),
    );
    // A refusal says nothing about the files.
    expect(
      missingMediaCards([{ itemId: 'c', outcome: 'cooldown', detail: '3s left' }, missing('played')], [card]),
    ).toEqual(new Set(['c']));
  });
});
