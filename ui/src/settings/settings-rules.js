// The settings window's rules that do not need a screen: tabs, word lists, device choices and
// the texts of update checks and route tests.
import { hasKeyed, keyedText } from '../app/keyed-text.js';

/** @typedef {'general' | 'sound' | 'playback' | 'voice' | 'advanced'} SettingsTab */
/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('../app/records.js').AudioDevice} AudioDevice */
/** @typedef {import('../app/records.js').Settings} Settings */
/**
 * What the tabs show of the status: the update, the refused hotkeys, the addresses (and why the
 * remote has none), the sound and a refused launch at login.
 * @typedef {Pick<import('../app/records.js').Status, 'update' | 'hotkeyErrors' | 'remoteUrl' | 'remoteError' | 'serverBase' | 'audio' | 'voiceChat' | 'overlayAudio' | 'overlayClients' | 'launchAtLoginError'>} SettingsStatus
 */
/** @typedef {import('../app/context-value.js').AppActions['patchSettings']} SaveSettings */
/** @typedef {{ settings: Settings, status: SettingsStatus | null, save: SaveSettings }} TabProps */

/** @type {readonly SettingsTab[]} */
export const SettingsTabs = ['general', 'sound', 'playback', 'voice', 'advanced'];

/** @type {(id: unknown) => id is SettingsTab} */
export const isSettingsTab = (id) => SettingsTabs.includes(/** @type {SettingsTab} */ (id));

// The tab named by the page's query, General for anything else.
/** @param {string | null | undefined} search @returns {SettingsTab} */
export function tabFromQuery(search) {
  const tab = new URLSearchParams(search || '').get('tab');
  return isSettingsTab(tab) ? tab : 'general';
}

// The tab a key moves to in the tab strip: the arrows step and wrap around, Home and End go to the
// ends; null for any other key.
/** @param {SettingsTab} current @param {string} key @returns {SettingsTab | null} */
export function tabAfterKey(current, key) {
  const at = SettingsTabs.indexOf(current);
  const last = SettingsTabs.length - 1;
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: last }[key];
  if (to === undefined) return null;
  return SettingsTabs[(to + SettingsTabs.length) % SettingsTabs.length];
}

// Splits at commas and line breaks, trims, drops empty pieces and keeps the first of repeats.
/** @param {unknown} text @returns {string[]} */
export function parseBlockedWords(text) {
  /** @type {string[]} */
  const out = [];
  for (const piece of String(text ?? '').split(/[,\r\n]/)) {
    const w = piece.trim();
    if (w && !out.includes(w)) out.push(w);
  }
  return out;
}

// Stream choices: virtual outputs first, list order kept within both groups.
/** @param {AudioDevice[]} [outputs] */
export function streamDeviceChoices(outputs = []) {
  return [...outputs.filter((d) => d.isVirtual), ...outputs.filter((d) => !d.isVirtual)];
}

/** @type {(outputs?: AudioDevice[]) => AudioDevice[]} */
export const voiceDeviceChoices = (outputs = []) => outputs.filter((d) => d.isVirtual);

// A failure as the back end words it: the text itself, or an error's message.
/** @param {unknown} failure */
function failureWords(failure) {
  if (typeof failure === 'string') return failure;
  const message = failure && typeof failure === 'object' && 'message' in failure ? failure.message : undefined;
  return String(message ?? failure);
}

// The text of a failed route test.
/** @param {unknown} failure @param {Translator} t */
export function testFailureText(failure, t) {
  const text = failureWords(failure);
  if (text.includes('audio_blocked')) return t('settings.audio.blocked');
  if (text.includes('no_overlay_answer')) return t('settings.audio.noAnswer');
  if (text.includes('no_audio')) return t('settings.audio.noAudio');
  if (text === 'no overlay connected') return t('settings.audio.overlayOffline');
  // The settings the route lacks ("err.audioTest.noVoiceDevice"), in the window's language.
  if (hasKeyed(text)) return keyedText(t, text);
  return text;
}

/** @typedef {{ latest: true } | { available: true, version: string } | { error: true, text: string }} UpdateCheckResult */

// What a "Check now" gives: {latest}, {available, version} or {error, text}.
/**
 * @param {() => Promise<import('../app/records.js').UpdateInfo | null>} check
 * @param {Translator} t
 * @returns {Promise<UpdateCheckResult>}
 */
export async function runUpdateCheck(check, t) {
  try {
    const update = await check();
    return update ? { available: true, version: update.version } : { latest: true };
  } catch (failure) {
    const text = failureWords(failure);
    if (text.includes('UPDATES_DISABLED')) return { error: true, text: t('settings.update.disabled') };
    return { error: true, text };
  }
}

// The tags of the random hotkey picker: every card's tags, sorted, plus the entry's own.
/** @param {readonly { tags?: string[] }[] | null | undefined} items @param {string | null | undefined} own */
export function randomTagChoices(items, own) {
  /** @type {Set<string>} */
  const tags = new Set();
  for (const card of items || []) for (const tag of card.tags || []) if (tag) tags.add(tag);
  if (own) tags.add(own);
  return [...tags].sort((a, b) => a.localeCompare(b));
}
