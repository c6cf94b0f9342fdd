// Pack rules: names, looks, owned counts, the pack language and the recommended split.
import { packMediaUrl } from '../app/bridge.js';

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {import('../app/records.js').Status} Status
 * @typedef {import('../app/records.js').PackInfo} PackInfo
 * @typedef {import('../i18n/translate.js').Translator} Translator
 * @typedef {{ kind: 'image' | 'video', src: string }} LookMedia
 * @typedef {{ emoji: string | undefined, label: string | null }} LookEmoji
 * @typedef {{ media: LookMedia, emoji?: undefined } | { emoji: LookEmoji, media?: undefined }} PackLook what a tile shows of one card
 */

/** @param {PackInfo} pack @param {Translator} t @returns {{ name: string, description: string }} */
export function packDisplayName(pack, t) {
  if (pack.languages?.length) return { name: pack.name, description: pack.description };
  return { name: t(`online.packs.u.${pack.id}.name`), description: t(`online.packs.u.${pack.id}.desc`) };
}

const VIDEO = /\.(webm|mp4)$/i;

// From a full card: a file or url visual is media, anything else the card's emoji.
/** @param {Item} item @param {Status | null} status @returns {PackLook} */
export function packCardLook(item, status) {
  const src = item.visual?.source;
  if (src?.type === 'file')
    return {
      media: {
        kind: src.kind === 'video' || VIDEO.test(src.file || '') ? 'video' : 'image',
        src: packMediaUrl(status, src.file),
      },
    };
  if (src?.type === 'url') return { media: { kind: src.kind === 'video' ? 'video' : 'image', src: src.url } };
  return { emoji: { emoji: item.emoji, label: src?.type === 'preset' ? src.preset : null } };
}

/** @param {import('../app/records.js').PackMeme} meme @param {Status | null} status @returns {PackLook} */
export function packMemeLook(meme, status) {
  if (!meme.visual) return { emoji: { emoji: meme.emoji, label: null } };
  return { media: { kind: VIDEO.test(meme.visual) ? 'video' : 'image', src: packMediaUrl(status, meme.visual) } };
}

// Media first, then emoji looks, at most five.
/** @param {PackLook[]} looks */
export function tileLooks(looks) {
  return [...looks.filter((l) => l.media), ...looks.filter((l) => !l.media)].slice(0, 5);
}

/** @param {PackInfo} pack @param {Item[] | null | undefined} items */
export function ownedCount(pack, items) {
  const ids = new Set((items || []).map((i) => i.id));
  return (pack.memes || []).filter((m) => ids.has(m.itemId)).length;
}

/** @param {string | null | undefined} tag */
export const browserLanguage = (tag) =>
  String(tag || '')
    .split(/[-_]/)[0]
    .toLowerCase();

// Norwegian browsers say "no"; the packs and the language list say "nb".
/** @param {string} code */
const canonical = (code) => (code === 'no' ? 'nb' : code);

/** @param {string} browser @param {string | null | undefined} settingsLanguage @param {readonly { code: string }[]} languageList */
export function packLanguage(browser, settingsLanguage, languageList) {
  const code = canonical(browserLanguage(browser));
  if (languageList.some((l) => l.code === code)) return code;
  return settingsLanguage || 'en';
}

/** @param {PackInfo} pack @param {string} browser */
export const speaksBrowserLanguage = (pack, browser) =>
  (pack.languages || []).includes(canonical(browserLanguage(browser)));

/** @param {PackInfo[]} packs @param {string} language */
export function splitPacks(packs, language) {
  const everyone = packs.filter((p) => !p.languages?.length);
  const mine = packs.filter((p) => p.languages?.length && p.languages.includes(language));
  const recommended = [...everyone, ...mine];
  return { recommended, other: packs.filter((p) => !recommended.includes(p)) };
}

// Preview length and volume of a pack card's play.
/**
 * @param {Item} card
 * @returns {{ ms: number, sound: { file: string, volume: number, startS: number } | null }}
 */
export function previewPlan(card) {
  const sound = card.sound;
  const start = sound?.startMs ?? 0;
  const end = sound ? (sound.endMs ?? (sound.durationMs != null ? start + sound.durationMs : null)) : null;
  const ms = end != null ? Math.max(800, end - start) : Math.max(800, card.visual?.durationMs || 3000);
  if (!sound) return { ms, sound: null };
  const vol = Math.min(1, Math.max(0, (sound.volume ?? 1) * 10 ** ((sound.gainDb ?? 0) / 20)));
  return { ms, sound: { file: sound.file, volume: vol, startS: start / 1000 } };
}
