// @ts-check
// Card thumbnails for the tip menu: a small square picture as a data address.
import { mediaUrl } from './bridge.js';
import { clock } from '../shared/clock.js';

export const THUMB_SIZE = 96;
export const THUMB_MAX_CHARS = 12288;
export const VIDEO_LOAD_MS = 8000;

/**
 * @param {Pick<import('./records.js').Item, 'visual'> | null | undefined} card
 * @param {{ serverBase: string } | null | undefined} status
 * @returns {{ url: string, kind: import('./records.js').MediaKind } | null}
 */
export function cardThumbSource(card, status) {
  const source = card?.visual?.source;
  if (!source) return null;
  let url;
  if (source.type === 'file') url = mediaUrl(status, source.file);
  else if (source.type === 'url') url = source.url || '';
  else return null;
  if (!url || (source.kind !== 'image' && source.kind !== 'video')) return null;
  return { url, kind: source.kind };
}

/** @typedef {{ el: CanvasImageSource, w: number, h: number }} LoadedMedia */

/** @param {string} url @returns {Promise<LoadedMedia>} */
function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve({ el: img, w: img.naturalWidth, h: img.naturalHeight });
    img.onerror = () => reject(new Error('image failed'));
    img.src = url;
  });
}

/** @param {string} url @returns {Promise<LoadedMedia>} */
function loadVideo(url) {
  return new Promise((resolve, reject) => {
    const v = document.createElement('video');
    const timer = clock.setTimeout(() => reject(new Error('video timed out')), VIDEO_LOAD_MS);
    v.crossOrigin = 'anonymous';
    v.muted = true;
    v.preload = 'auto';
    v.playsInline = true;
    v.onloadedmetadata = () => {
      v.currentTime = Number.isFinite(v.duration) ? Math.min(0.5, v.duration / 2) : 0.5;
    };
    v.onseeked = () => {
      clock.clearTimeout(timer);
      resolve({ el: v, w: v.videoWidth, h: v.videoHeight });
    };
    v.onerror = () => {
      clock.clearTimeout(timer);
      reject(new Error('video failed'));
    };
    v.src = url;
  });
}

/** @param {string} url @param {import('./records.js').MediaKind} kind @returns {Promise<string | null>} a data address, null when none could be made */
export async function makeThumbnail(url, kind) {
  try {
    const media = kind === 'video' ? await loadVideo(url) : await loadImage(url);
    if (!media.w || !media.h) return null;
    const canvas = document.createElement('canvas');
    canvas.width = THUMB_SIZE;
    canvas.height = THUMB_SIZE;
    const g = canvas.getContext('2d');
    if (!g) return null;
    g.fillStyle = '#fff';
    g.fillRect(0, 0, THUMB_SIZE, THUMB_SIZE);
    const side = Math.min(media.w, media.h);
    g.drawImage(media.el, (media.w - side) / 2, (media.h - side) / 2, side, side, 0, 0, THUMB_SIZE, THUMB_SIZE);
    const type = canvas.toDataURL('image/webp', 0.9).startsWith('data:image/webp') ? 'image/webp' : 'image/jpeg';
    for (let q = 9; q >= 2; q--) {
      const data = canvas.toDataURL(type, q / 10);
      if (data.length <= THUMB_MAX_CHARS) return data;
    }
    return null;
  } catch {
    return null;
  }
}
