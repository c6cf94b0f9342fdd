// Pack rules: names, looks, owned counts, the pack language and the recommended split.
import { packMediaUrl } from '../app/bridge.js';

export function packDisplayName(pack, t) {
  if (pack.languages?.length) return { name: pack.name, description: pack.description };
  return { name: t(`online.packs.u.${pack.id}.name`), description: t(`online.packs.u.${pack.id}.desc`) };
}

const VIDEO = /\.(webm|mp4)$/i;

// From a full card: a file or url visual is media, anything else the card's emoji.
export function packCardLook(item, status) {
  const src = item.visual?.source;
  if (src?.type === 'file') return { media: { kind: src.kind === 'video' || VIDEO.test(src.file || '') ? 'video' : 'image', src: packMediaUrl(status, src.file) } };
  if (src?.type === 'url') return { media: { kind: src.kind === 'video' ? 'video' : 'image', src: src.url } };
  return { emoji: { emoji: item.emoji, label: src?.type === 'preset' ? src.preset : null } };
}

export function packMemeLook(meme, status) {
  if (!meme.visual) return { emoji: { emoji: meme.emoji, label: null } };
  return { media: { kind: VIDEO.test(meme.visual) ? 'video' : 'image', src: packMediaUrl(status, meme.visual) } };
}

// Media first, then emoji looks, at most five.
export function tileLooks(looks) {
  return [...looks.filter((l) => l.media), ...looks.filter((l) => !l.media)].slice(0, 5);
}

export function ownedCount(pack, items) {
  const ids = new Set((items || []).map((i) => i.id));
  return (pack.memes || []).filter((m) => ids.has(m.itemId)).length;
}

export const browserLanguage = (tag) => String(tag || '').split(/[-_]/)[0].toLowerCase();

// Norwegian browsers say "no"; the packs and the language list say "nb".
const canonical = (code) => (code === 'no' ? 'nb' : code);

export function packLanguage(browser, settingsLanguage, languageList) {
  const code = canonical(browserLanguage(browser));
  if (languageList.some((l) => l.code === code)) return code;
  return settingsLanguage || 'en';
}

export const speaksBrowserLanguage = (pack, browser) => (pack.languages || []).includes(canonical(browserLanguage(browser)));

export function splitPacks(packs, language) {
  const everyone = packs.filter((p) => !p.languages?.length);
  const mine = packs.filter((p) => p.languages?.length && p.languages.includes(language));
  const recommended = [...everyone, ...mine];
  return { recommended, other: packs.filter((p) => !recommended.includes(p)) };
}

// Preview length and volume of a pack card's play.
export function previewPlan(card) {
  const sound = card.sound;
  const start = sound?.startMs ?? 0;
  const end = sound ? (sound.endMs ?? (sound.durationMs != null ? start + sound.durationMs : null)) : null;
  const ms = end != null ? Math.max(800, end - start) : Math.max(800, card.visual?.durationMs || 3000);
  if (!sound) return { ms, sound: null };
  const vol = Math.min(1, Math.max(0, (sound.volume ?? 1) * 10 ** ((sound.gainDb ?? 0) / 20)));
  return { ms, sound: { file: sound.file, volume: vol, startS: start / 1000 } };
}
