// The card editor's rules without any screen: validation, field conversions, shortcuts, tags,
// trigger and OBS action defaults, roles, speech samples and voice grouping.
import { defaultPrices } from '../shared/money.js';
import { keyedParts } from '../app/keyed-text.js';
import { Roles, TriggerTypes as AllTriggerTypes } from '../app/records.js';

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {import('../app/records.js').Trigger} Trigger
 * @typedef {import('../app/records.js').ObsAction} ObsAction
 * @typedef {import('../app/records.js').Role} Role
 * @typedef {Exclude<import('../app/records.js').TriggerType, 'channelPoints'>} AddableTrigger
 * @typedef {import('../i18n/translate.js').Translator} Translate
 *
 * @typedef {import('../app/bridge.js').ObsTargets} ObsTargets OBS's scenes, their sources and each source's filters
 *
 * @typedef {{ on: boolean, price: number, tts: boolean }} TipSettings the card's tip-menu entry as the editor shows it; price in minor units
 * @typedef {keyof typeof PickerFilters} FileKind
 * @typedef {{ kind: FileKind, path: string }} PendingFile a picked file, copied in on Save
 * @typedef {'empty' | 'range'} TriggerProblem
 * @typedef {{ trim: boolean, url: boolean, triggers: Array<TriggerProblem | null>, obs: boolean[] }} DraftChecks which fields hold errors
 * @typedef {'main' | 'trigger' | 'advanced'} EditorTab
 */

export { CardColors as Colors, Animations, Presets, LicenseWords } from '../app/records.js';
export { Roles };
export const PickerFilters = {
  audio: { key: 'editor.filterAudio', extensions: ['mp3', 'wav', 'ogg', 'oga', 'flac', 'm4a', 'aac', 'opus'] },
  media: {
    key: 'editor.filterMedia',
    extensions: ['gif', 'webp', 'png', 'apng', 'jpg', 'jpeg', 'svg', 'webm', 'mp4', 'mov', 'm4v'],
  },
};
export const defaultEditorVisual = {
  animation: 'pop',
  position: 'random',
  scale: 0.5,
  durationMs: null,
  chromaKey: null,
};
export const ChromaDefaults = { similarity: 0.4, smoothness: 0.08 };
export const CUSTOM_KEY_COLOR = '#00ff00';
export const Placeholders = ['{user}', '{item}', '{amount}', '{message}'];
/** @type {import('../app/records.js').TextSpec} */
export const CaptionDefault = { template: '{user}', style: 'caption' };
/** @type {import('../app/records.js').TtsSpec} */
export const SpeechDefault = { template: '{user}: {message}', voice: '', volume: 1 };
/** @type {AddableTrigger[]} the types the editor adds; a channel-points trigger comes from binding a redemption */
export const TriggerTypes = AllTriggerTypes.filter((/** @type {string} */ type) => type !== 'channelPoints').map(
  (type) => /** @type {AddableTrigger} */ (type),
);
export { ObsActionTypes } from '../app/records.js';

/** @type {(v: unknown) => v is string} */
export const isHexColor = (v) => typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v);

// Milliseconds shown as seconds with one decimal; null shows empty.
// Every millisecond kept shows: a field that rounded 250 ms to "0,3" would not say where the
// card starts.
export const msToSecs = (/** @type {number | null | undefined} */ ms) =>
  ms === null || ms === undefined ? null : ms / 1000;
/**
 * @overload
 * @param {number} s
 * @returns {number}
 */
/**
 * @overload
 * @param {number | null} s
 * @returns {number | null}
 */
/** @param {number | null} s */
export function secsToMs(s) {
  return s === null ? null : Math.max(0, Math.round(s * 1000));
}

export const isWebLink = (/** @type {unknown} */ url) => /^https?:\/\/\S+$/i.test(String(url ?? '').trim());

export const trimInvalid = (/** @type {Item} */ draft) =>
  Boolean(
    draft.sound &&
    draft.sound.endMs !== null &&
    draft.sound.endMs !== undefined &&
    draft.sound.endMs <= (draft.sound.startMs ?? 0),
  );

export const urlInvalid = (/** @type {Item} */ draft) =>
  draft.visual?.source?.type === 'url' && !isWebLink(draft.visual.source.url);

/**
 * Why a trigger cannot be saved, for the line under the list: a field left empty, or a maximum
 * below its minimum; null when it can.
 * @param {Trigger} tr @returns {TriggerProblem | null}
 */
export function triggerProblem(tr) {
  switch (tr.type) {
    case 'chatCommand':
      return String(tr.command ?? '')
        .replace(/^!+/, '')
        .trim() === ''
        ? 'empty'
        : null;
    case 'chatKeyword':
      return String(tr.keyword ?? '').trim() === '' ? 'empty' : null;
    case 'entrance':
      return String(tr.user ?? '').trim() === '' ? 'empty' : null;
    case 'tip':
      return tr.maxAmount !== null && tr.maxAmount !== undefined && tr.maxAmount < tr.minAmount ? 'range' : null;
    case 'cheer':
      return tr.maxBits !== null && tr.maxBits !== undefined && tr.maxBits < tr.minBits ? 'range' : null;
    default:
      return null;
  }
}

const blank = (/** @type {unknown} */ v) => String(v ?? '').trim() === '';

/** @param {ObsAction} a */
export function obsActionInvalid(a) {
  if (a.type === 'switchScene') return blank(a.scene);
  if (a.type === 'sourceVisibility') return blank(a.scene) || blank(a.source);
  if (a.type === 'filterEnabled') return blank(a.source) || blank(a.filter);
  return false;
}

/** @param {Item} draft @param {boolean} obsShown @returns {DraftChecks} */
export function validateDraft(draft, obsShown) {
  return {
    trim: trimInvalid(draft),
    url: urlInvalid(draft),
    triggers: (draft.triggers || []).map(triggerProblem),
    obs: obsShown ? (draft.obsActions || []).map(obsActionInvalid) : [],
  };
}

/** @param {DraftChecks} v @param {boolean} tipInvalid @returns {Record<EditorTab, boolean>} */
export function tabErrors(v, tipInvalid) {
  return {
    main: v.url,
    trigger: v.triggers.some(Boolean) || Boolean(tipInvalid),
    advanced: v.trim || v.obs.some(Boolean),
  };
}

/** @type {EditorTab[]} */
export const TabOrder = ['main', 'trigger', 'advanced'];

/** @param {string} text */
export function parseTags(text) {
  /** @type {string[]} */
  const out = [];
  for (const part of String(text).split(',')) {
    const tag = part.trim().toLowerCase();
    if (tag && !out.includes(tag)) out.push(tag);
  }
  return out;
}

export const firstChars = (/** @type {string} */ text, /** @type {number} */ n) =>
  Array.from(String(text)).slice(0, n).join('');

// The card's files that its newest play found gone, as the play's activity entry names them; none
// when that play found them all or the card has not played since the app started.
/** @param {import('../app/records.js').PlayLogEntry[] | null | undefined} activity @param {string} cardId @returns {string[]} */
export function missingFilesOf(activity, cardId) {
  if (!cardId) return [];
  const entry = (activity || []).find(
    (e) => e.itemId === cardId && (e.outcome === 'played' || e.outcome === 'error' || e.outcome === 'offline'),
  );
  const gone = entry ? keyedParts(entry.detail).find((p) => p.key === 'err.mediaMissing') : undefined;
  return gone
    ? String(gone.args.files ?? '')
        .split(', ')
        .filter(Boolean)
    : [];
}

export const fileName = (/** @type {string} */ path) => String(path).split(/[/\\]/).pop() ?? '';

/** @param {PendingFile[]} list @param {PendingFile} file */
export function withPending(list, file) {
  return [...list.filter((f) => f.kind !== file.kind), file];
}

/** @param {AddableTrigger} type @returns {Trigger} */
export function newTrigger(type) {
  switch (type) {
    case 'chatCommand':
      return { type, command: '!', roles: [] };
    case 'chatKeyword':
      return { type, keyword: '', roles: [] };
    case 'entrance':
      return { type, user: '' };
    case 'cheer':
      return { type, minBits: 100, maxBits: null };
    case 'sub':
      return { type, includeGifts: true };
    case 'raid':
      return { type, minViewers: 1 };
    case 'tip':
      return { type, minAmount: 1, maxAmount: null };
  }
}

/** @param {import('../app/records.js').ObsActionType} type @param {ObsTargets | null} targets @returns {ObsAction} */
export function newObsAction(type, targets) {
  const scene = targets?.scenes?.[0]?.name ?? '';
  if (type === 'switchScene') return { type, scene, revert: true };
  if (type === 'sourceVisibility') return { type, scene, source: '', visible: true, revert: true };
  return { type: 'filterEnabled', source: '', filter: '', enabled: true, revert: true };
}

/** @param {Role[] | undefined} roles @param {Role} role */
export function toggleRole(roles, role) {
  const list = roles || [];
  if (list.includes(role)) return list.filter((r) => r !== role);
  return Roles.filter((r) => r === role || list.includes(r));
}

export const commandText = (/** @type {string} */ typed) => `!${String(typed).replace(/^!+/, '').replace(/\s+/g, '')}`;
export const loginText = (/** @type {string} */ typed) => String(typed).replace(/[@\s]/g, '').toLowerCase();
export const cents = (/** @type {number} */ v) => Math.max(0, Math.round(v * 100) / 100);

// What a typed number (null for an empty field) becomes in a field of whole numbers of at least
// `min`, or of amounts in cents; `empty` for an empty field.
/** @template {number | null} E @param {number} min @param {E} empty @returns {(v: number | null) => number | E} */
export const wholeNumber = (min, empty) => (v) => (v === null ? empty : Math.max(min, Math.round(v)));
/** @template {number | null} E @param {E} empty @returns {(v: number | null) => number | E} */
export const centsOr = (empty) => (v) => (v === null ? empty : cents(v));

// The sources that have filters, each name once: the first occurrence orders, the last one's filters count.
/** @param {ObsTargets | null | undefined} targets @returns {Array<[string, string[]]>} */
export function filterSources(targets) {
  /** @type {Map<string, string[]>} */
  const map = new Map();
  for (const scene of targets?.scenes || []) {
    for (const src of scene.sources || []) {
      if (!map.has(src.name)) map.set(src.name, src.filters || []);
      else map.set(src.name, src.filters || []);
    }
  }
  return [...map].filter(([, filters]) => filters.length > 0);
}

/** @param {string | null | undefined} template @param {string | undefined} name @param {Translate} t */
export function sampleSpeechText(template, name, t) {
  return String(template ?? '')
    .split('{user}')
    .join(t('editor.tts.sampleUser'))
    .split('{amount}')
    .join('5 USD')
    .split('{item}')
    .join(name ? name : t('editor.tts.sampleItem'));
}

// The price selling proposes: the default meme price, never below the floor.
/** @param {string} currency @param {number} floor */
export const proposedPrice = (currency, floor) => Math.max(defaultPrices(currency).meme, floor);

// Switching selling on without a price proposes one; a price being typed is kept as typed, even
// while the field is empty (NaN) or reads 0.
/** @param {TipSettings} prev @param {TipSettings} next @param {string} currency @param {number} floor @returns {TipSettings} */
export function nextTipSettings(prev, next, currency, floor) {
  const switchedOn = next.on && !prev.on;
  return switchedOn && !(next.price > 0) ? { ...next, price: proposedPrice(currency, floor) } : next;
}
