// @ts-check
// Which toast text a command failure gets.
import { failureText } from '../shared/api-error.js';
import { appSentence, ObsErrorKeys } from '../shared/stream-apps.js';
import { hasKeyed, keyedParts, keyedText, parseKeyed } from './keyed-text.js';

/**
 * @typedef {import('../i18n/translate.js').Translator} Translator
 * @typedef {Pick<import('./records.js').Settings, 'streamApp'> | null | undefined} AppOf the settings, for the streaming app's name
 */

/** @param {unknown} failure @param {string} fallback @param {Translator} t @param {AppOf} settings @returns {string} */
export function errorToastText(failure, fallback, t, settings) {
  const text = failureText(failure);
  switch (text) {
    case 'err.portInUse':
    case 'err.overlayNotReady':
      return t('connections.obs.noServer');
    case 'err.noOverlay':
      return appSentence(t, 'connections.obs.noOverlay', settings?.streamApp);
    case 'err.unknownItem':
      return t('connections.tips.noMatch');
    case 'err.unknownProvider':
    case 'err.ttsNothingToSay':
      return t(text);
    case 'offline':
      return t('outcome.offline');
    default:
      if (ObsErrorKeys.includes(text)) return t(text);
      if (hasKeyed(text)) return keyedText(t, text);
      return fallback;
  }
}

// Conditions the streamer fixes (OBS closed, no overlay, a port taken, a file or an address of
// their own choosing that cannot be used): their toasts say what to do and offer no bug report.
// Keyed messages are matched by their key; one key per line.
const StreamerFixable = new Set([
  'err.portInUse',
  'err.overlayNotReady',
  'err.noOverlay',
  'err.unknownItem',
  'err.unknownProvider',
  'err.ttsNothingToSay',
  'offline',
  'err.mediaMissing',
  'err.obsRefused',
  'err.import.unsupported',
  'err.import.tooLarge',
  'err.import.notSound',
  'err.import.notZip',
  'err.import.zipTooLarge',
  'err.import.unreadable',
  'err.import.noMedia',
  'err.import.limit',
  'err.url.invalid',
  'err.url.scheme',
  'err.url.unsupported',
  'err.url.tooLarge',
  'err.url.notSound',
  'err.url.clipNotFound',
  'err.url.notFound',
  'err.url.denied',
  'err.url.status',
  'err.url.private',
  'err.url.unknownHost',
  'err.url.timeout',
  'err.url.redirects',
  'err.url.tls',
  'err.url.unreachable',
  'err.url.proxyLogin',
  'err.url.interrupted',
  // A write the disk refused (full, read-only, not permitted): the streamer frees space or mends
  // the data folder.
  'err.disk.full',
  'err.disk.readOnly',
  'err.disk.denied',
]);

// Whether a failure (a text, a keyed message, or several joined) is one the streamer fixes: every
// part of it is; a plain English part is taken for a fault of the app.
/** @param {unknown} failure */
export function isExpectedFailure(failure) {
  const text = failureText(failure);
  if (ObsErrorKeys.includes(text) || StreamerFixable.has(text)) return true;
  const parts = parseKeyed(text);
  return parts.every(
    (p) => typeof p !== 'string' && (StreamerFixable.has(p.key) || p.key.startsWith('err.obsAction.')),
  );
}

// A play that had no overlay page to show on, as the engine answered it: heard on this computer
// instead ("err.play.localOnly", its detail says where), or not played. One text for a click's
// answer and a hotkey's activity entry, so both are told alike.
/** @param {string} word @param {string | null | undefined} detail @param {Translator} t @param {AppOf} settings @returns {string | null} */
export function offStreamToastText(word, detail, t, settings) {
  if (word !== 'offline') return null;
  if (keyedParts(detail).some((p) => p.key === HEARD_HERE)) return keyedText(t, HEARD_HERE);
  return appSentence(t, 'play.offline', settings?.streamApp);
}

const HEARD_HERE = 'err.play.localOnly';

// What a play outcome shows: null for nothing, else the error toast's text.
/** @param {string | null | undefined} outcome @param {Translator} t @param {AppOf} settings @returns {string | null} */
export function outcomeToastText(outcome, t, settings) {
  if (!outcome || outcome === 'played' || outcome === 'queued') return null;
  const text = String(outcome);
  const colon = text.indexOf(':');
  const word = colon < 0 ? text : text.slice(0, colon);
  const detail = colon < 0 ? '' : text.slice(colon + 1);
  const offStream = offStreamToastText(word, detail, t, settings);
  if (offStream) return offStream;
  // Its activity entry tells it, with the card's name (activityToastText).
  if (keyedParts(detail).some((p) => p.key === MEDIA_MISSING || p.key in PlayFailedToast)) return null;
  const reason = t(`outcome.${word}`) + (detail ? `: ${keyedText(t, detail)}` : '');
  return t('play.notPlayed', { reason });
}

const MEDIA_MISSING = 'err.mediaMissing';
// Why the audio output failed a play, and the toast that names the card with it.
/** @type {Record<string, string>} */
const PlayFailedToast = {
  'err.play.soundServerAway': 'play.soundServerAway',
  'err.play.deviceGone': 'play.deviceGone',
  'err.play.audioNoAnswer': 'play.audioNoAnswer',
};

// What a live activity entry also shows as a toast, whatever started the play: a card that
// played without the media files that are gone, or did not play for want of them or because the
// audio output failed it (a sound server away, its device gone, no answer), and an OBS action of a
// play that failed; and a hotkey's play that is not
// on stream, as a click's would be told. Null for every other entry.
// `inEditor`: the card's editor is open, where the file is replaced, so the text points there.
/** @param {import('./records.js').PlayLogEntry | null | undefined} entry @param {Translator} t @param {boolean} [inEditor] @param {AppOf} [settings] @returns {string | null} */
export function activityToastText(entry, t, inEditor = false, settings = null) {
  if (!entry) return null;
  // A click's answer tells its own (outcomeToastText).
  if (entry.source?.type === 'hotkey') {
    const offStream = offStreamToastText(entry.outcome, entry.detail, t, settings);
    if (offStream) return offStream;
  }
  const parts = keyedParts(entry.detail);
  const name = entry.itemName || '';
  const missing = parts.find((p) => p.key === MEDIA_MISSING);
  if (missing) {
    const files = String(missing.args.files ?? '');
    const key = entry.outcome === 'error' ? 'play.mediaMissingNone' : 'play.mediaMissing';
    return t(inEditor ? `${key}Here` : key, { name, files });
  }
  const failed = entry.outcome === 'error' ? parts.find((p) => p.key in PlayFailedToast) : undefined;
  if (failed) return t(PlayFailedToast[failed.key], { ...failed.args, name });
  const obs = parts.find((p) => p.key.startsWith('err.obsAction.'));
  if (obs) return t('play.cardProblem', { name, problem: keyedText(t, entry.detail) });
  return null;
}

// The files of the card's media that its newest play found gone: the board marks the card until
// it names other files.
/** @param {import('./records.js').PlayLogEntry[] | null | undefined} activity @param {import('./records.js').Item[] | null | undefined} items @returns {Set<string>} */
export function missingMediaCards(activity, items) {
  /** @type {Map<string, string[] | null>} */
  const files = new Map();
  for (const entry of activity || []) {
    if (!entry.itemId || files.has(entry.itemId)) continue;
    if (entry.outcome !== 'played' && entry.outcome !== 'error' && entry.outcome !== 'offline') continue;
    const missing = keyedParts(entry.detail).find((p) => p.key === MEDIA_MISSING);
    files.set(entry.itemId, missing ? String(missing.args.files ?? '').split(', ') : null);
  }
  const marked = new Set();
  if (![...files.values()].some(Boolean)) return marked;
  for (const card of items || []) {
    const gone = files.get(card.id);
    if (!gone) continue;
    const source = card.visual?.source;
    const own = [card.sound?.file, source?.type === 'file' ? source.file : undefined];
    if (gone.some((f) => own.includes(f))) marked.add(card.id);
  }
  return marked;
}
