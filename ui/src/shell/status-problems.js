// @ts-check
// What keeps memes from reaching the stream, most important first.
import { appSentence } from '../shared/stream-apps.js';

export const MISSED_WINDOW_MS = 600000;
export const PILL_CLOCK_MS = 30000;

/**
 * @typedef {import('../app/records.js').Status} Status
 * @typedef {import('../i18n/translate.js').Translator} Translator
 * @typedef {'overlay' | 'missed' | 'audio' | 'device' | 'obs' | 'update'} ProblemId
 * @typedef {{ id: ProblemId, text: string, action: string, tone: 'bad' | 'info' }} Problem
 */

/**
 * @param {object} state
 * @param {Status | null} state.status
 * @param {import('../app/records.js').Settings | null} state.settings
 * @param {import('../app/records.js').PlayLogEntry[] | null} state.activity
 * @param {number} state.now
 * @param {Translator} state.t
 * @returns {Problem[]}
 */
export function statusProblems({ status, settings, activity, now, t }) {
  const app = settings?.streamApp;
  /** @type {Problem[]} */
  const list = [];
  if (status && !(status.overlayClients > 0)) {
    list.push({
      id: 'overlay',
      text: appSentence(t, 'status.overlay', app),
      action: t('status.overlayFix'),
      tone: 'bad',
    });
  } else if (status && (activity || []).some((e) => e.outcome === 'offline' && e.at >= now - MISSED_WINDOW_MS)) {
    list.push({
      id: 'missed',
      text: appSentence(t, 'shell.overlayMissed', app),
      action: t('shell.overlayMissedFix'),
      tone: 'bad',
    });
  }
  // Away, the sound server keeps memes from the stream only where they go through a device.
  const throughDevice = settings?.audio?.stream === 'device' || Boolean(settings?.voiceChat?.enabled);
  if (status?.audio?.serverAway && throughDevice) {
    list.push({
      id: 'audio',
      text: t('shell.soundServerAway'),
      action: t('shell.audioMissingFix'),
      tone: 'bad',
    });
  }
  const missing = status?.audio?.serverAway && throughDevice ? [] : status?.audio?.missing || [];
  if (missing.length) {
    list.push({
      id: 'audio',
      text: t('shell.audioMissing', { name: missing.join(', ') }),
      action: t('shell.audioMissingFix'),
      tone: 'bad',
    });
  }
  if (settings?.audio?.stream === 'device' && !settings.audio.streamDevice) {
    list.push({ id: 'device', text: t('shell.noStreamDevice'), action: t('shell.audioMissingFix'), tone: 'bad' });
  }
  if (settings?.streamApp === 'obs' && status && status.obs?.state !== 'connected') {
    list.push({ id: 'obs', text: t('status.obs'), action: t('status.obsFix'), tone: 'bad' });
  }
  if (status?.update) {
    list.push({
      id: 'update',
      text: t('shell.updateAvailable', { version: status.update.version }),
      action: t('shell.updateInstall'),
      tone: 'info',
    });
  }
  return list;
}

// The pill's look: on stream, any bad problem, any info item, and its text.
/** @param {Status | null} status @param {Problem[]} problems @param {Translator} t */
export function pillState(status, problems, t) {
  const onStream = Boolean(status && status.overlayClients > 0);
  const bad = problems.some((p) => p.tone === 'bad');
  const note = problems.some((p) => p.tone === 'info');
  let text = onStream ? (bad ? t('status.issues') : t('status.on')) : t('status.off');
  if (bad) text += ` · ${t('status.fix')}`;
  return { ok: onStream && !bad, note, text, onStream };
}
