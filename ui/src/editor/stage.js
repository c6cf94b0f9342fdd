// Stage geometry (fractions of the overlay area), the OBS picture poll and screenshot shrinking.
import { useEffect, useState } from 'react';
import { api } from '../app/bridge.js';
import { clock } from '../shared/clock.js';

/**
 * @typedef {{ x: number, y: number, w: number, h: number }} Box a rectangle in fractions of its area
 * @typedef {{ w: number, h: number }} Size
 * @typedef {import('../app/bridge.js').ObsPreview} ObsFrame OBS's program picture (a data address) and where the overlay sits in it
 */

/** @type {Record<'landscape' | 'portrait', Size>} */
export const StageCanvasSizes = { landscape: { w: 1920, h: 1080 }, portrait: { w: 1080, h: 1920 } };
export const PreviewSources = ['obs', 'image', 'none'];
/** @type {import('../app/records.js').StageSettings['canvas'][]} */
export const StreamShapes = ['landscape', 'portrait'];
// The nine places of the position grid, row by row: words of the positions list, which the type
// holds them to.
/** @type {readonly import('../app/wire-records.js').Position[]} */
export const QuickPositions = [
  'topLeft',
  'top',
  'topRight',
  'left',
  'center',
  'right',
  'bottomLeft',
  'bottom',
  'bottomRight',
];
export const MIN_ZONE = 0.02;
export const MAX_PREVIEW_PX = 420;
export const OBS_FRAME_WIDTH = 640;
export const SCREENSHOT_SIDE = 1280;
export const SCREENSHOT_QUALITY = 0.8;
export const POLL_MS = 1000;
export const SLOW_POLL_MS = 2000;
export const FAILED_POLL_MS = 3000;
export const SLOW_ROUND_MS = 300;

export const clamp = (/** @type {number} */ v, /** @type {number} */ lo, /** @type {number} */ hi) =>
  Math.min(hi, Math.max(lo, v));
export const round3 = (/** @type {number} */ v) => Math.round(v * 1000) / 1000;

/**
 * @param {string} position @param {number} w @param {number} h @param {number} margin
 * @param {number | null} [x] @param {number | null} [y] @returns {Box}
 */
export function placementRect(position, w, h, margin, x, y) {
  if (position === 'fullscreen') return { x: 0, y: 0, w: 1, h: 1 };
  let cx = 0.5;
  let cy = 0.5;
  if (position === 'custom') {
    cx = typeof x === 'number' ? x : 0.5;
    cy = typeof y === 'number' ? y : 0.5;
  } else {
    const p = String(position ?? '');
    if (p === 'left' || p.endsWith('Left')) cx = margin + w / 2;
    if (p === 'right' || p.endsWith('Right')) cx = 1 - margin - w / 2;
    if (p.startsWith('top')) cy = margin + h / 2;
    if (p.startsWith('bottom')) cy = 1 - margin - h / 2;
  }
  return { x: cx - w / 2, y: cy - h / 2, w, h };
}

/** @param {Box} a @param {Box} b */
export function overlapArea(a, b) {
  const w = Math.min(a.x + a.w, b.x + b.w) - Math.max(a.x, b.x);
  const h = Math.min(a.y + a.h, b.y + b.h) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

/** @param {number} x0 @param {number} y0 @param {number} x1 @param {number} y1 @returns {Box} */
export function spanRect(x0, y0, x1, y1) {
  const x = clamp(Math.min(x0, x1), 0, 1);
  const y = clamp(Math.min(y0, y1), 0, 1);
  return { x, y, w: clamp(Math.max(x0, x1), 0, 1) - x, h: clamp(Math.max(y0, y1), 0, 1) - y };
}

// The ghost's size: its height is the scale; a picture too wide for the area is fitted to its width.
/** @param {number} scale @param {number} aspect @param {number} areaAspect @returns {Size} */
export function ghostSize(scale, aspect, areaAspect) {
  let h = scale;
  let w = (scale * aspect) / areaAspect;
  if (w > 1) {
    h /= w;
    w = 1;
  }
  return { w, h };
}

export const fillsCanvas = (/** @type {Box} */ r) => !(r.x > 0.005 || r.y > 0.005 || r.w < 0.99 || r.h < 0.99);

export const scaleFromDrag = (/** @type {number} */ pointerY, /** @type {number} */ centreY) =>
  clamp(Math.round(2 * (pointerY - centreY) * 20) / 20, 0.1, 1);

// Polls the OBS program picture while enabled, on screen and the page is visible.
/** @param {boolean} enabled @param {import('react').RefObject<Element | null> | null} element */
export function useObsFrame(enabled, element) {
  const [frame, setFrame] = useState(/** @type {ObsFrame | null} */ (null));
  const [slow, setSlow] = useState(false);
  // Without an observer (test pages) the element counts as on screen.
  const [onScreen, setOnScreen] = useState(() => typeof IntersectionObserver === 'undefined');
  const [visible, setVisible] = useState(
    () => typeof document === 'undefined' || document.visibilityState !== 'hidden',
  );

  useEffect(() => {
    const on = () => setVisible(document.visibilityState !== 'hidden');
    document.addEventListener('visibilitychange', on);
    return () => document.removeEventListener('visibilitychange', on);
  }, []);

  useEffect(() => {
    const el = element?.current;
    if (!enabled) return undefined;
    if (typeof IntersectionObserver === 'undefined' || !el) return undefined;
    const io = new IntersectionObserver((entries) => setOnScreen(entries.some((e) => e.isIntersecting)));
    io.observe(el);
    return () => io.disconnect();
  }, [enabled, element]);

  const running = enabled && onScreen && visible;
  useEffect(() => {
    if (!running) return undefined;
    let stopped = false;
    /** @type {import('../shared/clock.js').TimerId | undefined} */
    let timer;
    const round = async () => {
      const start = clock.now();
      let wait;
      try {
        const answer = await api.obsPreviewFrame(OBS_FRAME_WIDTH);
        if (stopped) return;
        const isSlow = clock.now() - start > SLOW_ROUND_MS;
        setFrame(answer);
        setSlow(isSlow);
        wait = isSlow ? SLOW_POLL_MS : POLL_MS;
      } catch {
        if (stopped) return;
        setFrame(null);
        wait = FAILED_POLL_MS;
      }
      timer = clock.setTimeout(round, Math.max(0, start + wait - clock.now()));
    };
    round();
    return () => {
      stopped = true;
      clock.clearTimeout(timer);
    };
  }, [running]);

  return { frame: enabled ? frame : null, slow };
}

/** @param {Blob} file @returns {Promise<string>} a JPEG data address */
export function shrinkScreenshot(file, longest = SCREENSHOT_SIDE) {
  return new Promise((resolve, reject) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    const fail = () => {
      URL.revokeObjectURL(url);
      reject(new Error('the picture cannot be decoded'));
    };
    img.onload = () => {
      const factor = Math.min(1, longest / Math.max(img.naturalWidth, img.naturalHeight, 1));
      const canvas = document.createElement('canvas');
      canvas.width = Math.round(img.naturalWidth * factor);
      canvas.height = Math.round(img.naturalHeight * factor);
      // Without a drawing context the load handler would throw and the promise never settle.
      const g = canvas.getContext('2d');
      if (!g) return fail();
      g.drawImage(img, 0, 0, canvas.width, canvas.height);
      URL.revokeObjectURL(url);
      resolve(canvas.toDataURL('image/jpeg', SCREENSHOT_QUALITY));
    };
    img.onerror = fail;
    img.src = url;
  });
}
