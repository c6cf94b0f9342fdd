// Pure rules of the add view: the new-card template, lengths, licences, added marks and recipes.
import { formatNumber } from '../i18n/numbers.js';

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {import('../app/records.js').Settings} Settings
 * @typedef {import('../app/records.js').OnlineResult} OnlineResult
 * @typedef {import('../i18n/translate.js').Translator} Translator
 * @typedef {import('./recipes.js').Recipe} Recipe
 * @typedef {'freesound' | 'giphy'} Provider
 * @typedef {{ freesound: boolean, giphy: boolean }} BuiltinKeys which providers the app's own keys serve
 */
export const MediaExtensions = [
  'mp3',
  'wav',
  'ogg',
  'oga',
  'flac',
  'm4a',
  'aac',
  'opus',
  'gif',
  'webp',
  'png',
  'apng',
  'jpg',
  'jpeg',
  'svg',
  'webm',
  'mp4',
  'mov',
  'm4v',
  'zip',
];

export const ProviderNames = { freesound: 'Freesound', giphy: 'GIPHY' };

export const RecipeCategories = ['reaction', 'fail', 'win', 'hype', 'suspense', 'classic'];

/** @param {string} name @returns {Item} */
export function newCardTemplate(name) {
  return {
    id: '',
    name,
    emoji: '✨',
    color: 'yellow',
    tags: [],
    favorite: false,
    sound: null,
    visual: {
      source: { type: 'preset', preset: 'confetti', param: null },
      animation: 'pop',
      position: 'fullscreen',
      scale: 0.45,
      durationMs: null,
      chromaKey: null,
    },
    text: null,
    hotkey: null,
    tts: null,
    triggers: [],
    obsActions: [],
    cooldownSecs: 10,
    userCooldownSecs: 60,
    license: { source: 'import', license: 'own', author: '', url: '' },
    createdAt: 0,
  };
}

// null for an unknown length; "59.9 s long" below a minute, "1:15" from a minute on.
/** @param {number | null | undefined} ms @param {Translator} t */
export function formatClipLength(ms, t) {
  if (ms === null || ms === undefined) return null;
  const secs = Math.max(0, Math.round(ms / 100) / 10);
  if (secs < 60) return t('editor.length', { secs: formatNumber(secs, t.language, { decimals: 1 }) });
  const r = Math.round(secs);
  return `${Math.floor(r / 60)}:${String(r % 60).padStart(2, '0')}`;
}

/** @param {string} licence */
export function licenceChipClass(licence) {
  if (licence === 'CC0') return 'chip--ok';
  if (licence === 'CC-BY') return 'chip--warn';
  return 'chip--bad';
}

/** @param {unknown} v */
const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');

/** @param {Provider} provider @param {Settings | null} settings @param {BuiltinKeys | null} builtin */
export function providerUsable(provider, settings, builtin) {
  const own = provider === 'freesound' ? settings?.freesoundKey : settings?.giphyKey;
  return trimmed(own) !== '' || Boolean(builtin?.[provider]);
}

/** @param {Provider} provider @param {Settings | null} settings */
export const hasOwnKey = (provider, settings) =>
  trimmed(provider === 'freesound' ? settings?.freesoundKey : settings?.giphyKey) !== '';

// The page URLs of every card's attribution: a hit whose page is among them is already added.
/** @param {Item[] | null | undefined} items */
export function addedPages(items) {
  /** @type {Set<string>} */
  const pages = new Set();
  for (const it of items || []) if (it?.license?.url) pages.add(it.license.url);
  return pages;
}

/** @param {Item[] | null | undefined} items */
export function addedRecipes(items) {
  /** @type {Set<string>} */
  const ids = new Set();
  for (const it of items || []) for (const tag of it?.tags || []) if (tag.startsWith('recipe:')) ids.add(tag.slice(7));
  return ids;
}

// "rate_limited: giphy" names the provider whose shared or own key ran out; anything else is null.
/** @param {unknown} failure @returns {Provider | null} */
export function rateLimitedProvider(failure) {
  const text = String(failure ?? '');
  if (!text.startsWith('rate_limited:')) return null;
  const rest = text.slice('rate_limited:'.length).trim();
  return rest === 'freesound' || rest === 'giphy' ? rest : null;
}

/** @param {Recipe} recipe @param {OnlineResult | null} gif @param {Item['visual']} importedVisual @returns {Item['visual']} */
export function recipeVisual(recipe, gif, importedVisual) {
  const rest = { animation: 'pop', position: 'center', scale: 0.5, durationMs: null, chromaKey: null };
  if (gif) return { source: { type: 'url', url: gif.downloadUrl, kind: 'image' }, ...rest };
  if (recipe.preset) return { source: { type: 'preset', preset: recipe.preset, param: recipe.presetParam }, ...rest };
  return importedVisual;
}

// The imported sound card turned into the recipe's card.
/**
 * @param {Item} card @param {Recipe} recipe @param {OnlineResult} sound @param {OnlineResult | null} gif @param {string} caption
 * @returns {Item}
 */
export function recipeCard(card, recipe, sound, gif, caption) {
  const tags = [...new Set([...(card.tags || []), 'popular', recipe.category, `recipe:${recipe.id}`])];
  const license = gif
    ? {
        source: 'giphy',
        license: 'GIPHY',
        url: gif.pageUrl,
        author: [sound.author, gif.author].filter((a) => trimmed(a) !== '').join(' · '),
      }
    : card.license;
  const text = trimmed(caption) ? { template: caption.trim(), style: 'impact' } : null;
  return {
    ...card,
    name: recipe.name,
    emoji: recipe.emoji,
    tags,
    visual: recipeVisual(recipe, gif, card.visual),
    license,
    text,
  };
}
