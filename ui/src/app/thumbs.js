// Card thumbnails for the tip menu: a small square picture as a data address.
import { mediaUrl } from './bridge.js';
import { clock } from '../shared/clock.js';

export const THUMB_SIZE = 96;
export const THUMB_MAX_CHARS = 12288;
export const VIDEO_LOAD_MS = 8000;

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

function loadImage(url) {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve({ el: img, w: img.naturalWidth, h: img.naturalHeight });
    img.onerror = () => reject(new Error('image failed'));
    img.src = url;
  });
}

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

export async function makeThumbnail(url, kind) {
  try {
    const media = kind === 'video' ? await loadVideo(url) : await loadImage(url);
    if (!media.w || !media.h) return null;
    const canvas = document.createElement('canvas');
    canvas.width = THUMB_SIZE;
    canvas.height = THUMB_SIZE;
    const g = canvas.getContext('2d');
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
