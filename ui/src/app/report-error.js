// Which toast text a command failure gets.
import { failureText } from '../shared/api-error.js';
import { appSentence, ObsErrorKeys } from '../shared/stream-apps.js';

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
      return fallback;
  }
}

// Whether a failure is a condition the streamer fixes (OBS closed, no overlay, a port taken):
// its toast says what to do, and offers no bug report.
const ExpectedKeys = ['err.portInUse', 'err.overlayNotReady', 'err.noOverlay', 'err.unknownItem', 'err.unknownProvider', 'err.ttsNothingToSay', 'offline'];
export function isExpectedFailure(failure) {
  const text = failureText(failure);
  return ObsErrorKeys.includes(text) || ExpectedKeys.includes(text);
}

// What a play outcome shows: null for nothing, else the error toast's text.
export function outcomeToastText(outcome, t, settings) {
  if (!outcome || outcome === 'played' || outcome === 'queued') return null;
  if (outcome === 'offline') return appSentence(t, 'play.offline', settings?.streamApp);
  const text = String(outcome);
  const colon = text.indexOf(':');
  const word = colon < 0 ? text : text.slice(0, colon);
  const detail = colon < 0 ? '' : text.slice(colon + 1);
  const reason = t(`outcome.${word}`) + (detail ? `: ${detail}` : '');
  return t('play.notPlayed', { reason });
}
