// The viewers view's rules without a screen: channel names, trigger ways, word and login lists,
// moderator addresses and the test donation's toast.
import { Roles as ExemptRoleChoices } from '../app/records.js';
import { keyedText } from '../app/keyed-text.js';

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('../app/records.js').Item} Item */
/** @typedef {import('../shared/api-error.js').ApiError} ApiError */
/** @typedef {import('../app/records.js').Role} Role */
/** @typedef {{ chat: string[], points: string[], bits: string[], donation: string[], free: number }} Ways */

// A pasted channel page, "@Name" or "#name" all become the bare lower-case login.
/** @param {string | null | undefined} text */
export function normaliseChannel(text) {
  let s = String(text ?? '').trim();
  s = s.replace(/^https?:\/\//i, '');
  s = s.replace(/^(?:www\.|m\.)?twitch\.tv\//i, '');
  s = s.replace(/^[@#]+/, '');
  s = s.split(/[/?#]/)[0];
  return s.trim().toLowerCase();
}

export const normaliseCurrency = (/** @type {string | null | undefined} */ text) =>
  String(text ?? '')
    .trim()
    .toUpperCase();

/** @type {(min: number, max: number | null | undefined) => string} */
export const formatRange = (min, max) => (max == null ? `${min}+` : `${min}–${max}`);

// The ways of one card, by column, in trigger order.
/** @param {Item | null | undefined} card @param {Translator} t @param {string} currency */
export function waysOf(card, t, currency) {
  /** @type {Ways} */
  const ways = { chat: [], points: [], bits: [], donation: [], free: 0 };
  for (const tr of card?.triggers || []) {
    switch (tr.type) {
      case 'chatKeyword':
        ways.chat.push(`“${tr.keyword}”`);
        if (!tr.roles?.length) ways.free += 1;
        break;
      case 'chatCommand': {
        const c = String(tr.command ?? '');
        ways.chat.push(c.startsWith('!') ? c : `!${c}`);
        if (!tr.roles?.length) ways.free += 1;
        break;
      }
      case 'entrance':
        ways.chat.push(`@${tr.user}`);
        break;
      case 'sub':
        ways.chat.push(t('editor.tr.sub'));
        break;
      case 'raid':
        ways.chat.push(t('editor.tr.raid'));
        break;
      case 'channelPoints':
        ways.points.push(tr.label || tr.rewardId);
        break;
      case 'cheer':
        ways.bits.push(t('viewers.bits', { range: formatRange(tr.minBits, tr.maxBits) }));
        break;
      default: {
        const range = formatRange(tr.minAmount, tr.maxAmount);
        ways.donation.push(currency ? `${range} ${currency}` : range);
      }
    }
  }
  return ways;
}

// Which chat ways are free: the same order as `waysOf` puts them in the chat column.
/** @param {Item | null | undefined} card */
export function freeChatFlags(card) {
  /** @type {boolean[]} */
  const flags = [];
  for (const tr of card?.triggers || []) {
    if (tr.type === 'chatKeyword' || tr.type === 'chatCommand') flags.push(!tr.roles?.length);
    else if (tr.type === 'entrance' || tr.type === 'sub' || tr.type === 'raid') flags.push(false);
  }
  return flags;
}

// Lines trimmed, one leading "@" dropped, lower-cased, empties dropped, first of repeats kept.
/** @param {string | null | undefined} text */
export function parseBlockedUsers(text) {
  /** @type {string[]} */
  const out = [];
  for (const line of String(text ?? '').split(/\r?\n/)) {
    const login = line.trim().replace(/^@/, '').toLowerCase();
    if (login && !out.includes(login)) out.push(login);
  }
  return out;
}

// Blocked words split at line breaks and commas, allowed words at line breaks only.
/** @param {string | null | undefined} text @param {{ commas: boolean }} options */
export function splitWordList(text, { commas }) {
  return String(text ?? '')
    .split(commas ? /[\r\n,]/ : /\r?\n/)
    .map((w) => w.trim())
    .filter(Boolean);
}

// The exempt roles in their fixed order: the settings record's role words.
const ROLES = /** @type {Role[]} */ (ExemptRoleChoices);

// Pressing a role toggles it; the list is kept in the fixed order.
/** @param {readonly string[] | null | undefined} roles @param {string} role */
export function toggleRole(roles, role) {
  const set = new Set(roles || []);
  if (set.has(role)) set.delete(role);
  else set.add(role);
  return ROLES.filter((r) => set.has(r));
}

export const MAX_MODERATORS = 10;
export const MAX_EMAIL = 254;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const validEmail = (/** @type {string} */ email) => email.length <= MAX_EMAIL && EMAIL.test(email);

/** @param {ApiError} error @param {Translator} t */
export function moderatorErrorText(error, t) {
  if (error.code === 'moderator_limit') return t('rules.mods.limit');
  if (error.code === 'invalid_email') return t('rules.mods.invalid');
  return t('common.error', { msg: keyedText(t, error.message || error.code) });
}

// The toast of a test donation's answer: [text, tone].
/** @param {{ matched: number, outcomes?: string[] } | null | undefined} answer @param {Translator} t @returns {[string, 'ok' | 'error']} */
export function testTipToast(answer, t) {
  if (!answer?.matched) return [t('connections.tips.noMatch'), 'error'];
  const outcomes = answer.outcomes || [];
  const good = (/** @type {string | undefined} */ w) => w === 'played' || w === 'queued';
  const word = outcomes.find((w) => !good(w)) ?? outcomes[0];
  // A bare outcome word ("played") reads as nothing on its own: a good one says the test went
  // out, another one why it did not play.
  if (good(word)) return [t('connections.tips.testSent'), 'ok'];
  return [t('play.notPlayed', { reason: t(`outcome.${word}`) }), 'error'];
}
