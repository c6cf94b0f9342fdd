// @ts-check
// A still picture of an image or video that moves only while active (hovered or focused) and
// never with reduced motion, so a board full of GIFs and videos stays cheap.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useReducedMotion } from './reduced-motion.js';

export const STILL_MAX = 640;
// A window made wider draws cards up to about this much larger than they first showed.
const STILL_ROOM = 1.5;
const VIDEO_STILL_S = 0.1;

export function useHoverFocus() {
  const [hover, setHover] = useState(false);
  const [focus, setFocus] = useState(false);
  const bind = {
    onPointerEnter: () => setHover(true),
    onPointerLeave: () => setHover(false),
    onFocus: () => setFocus(true),
    onBlur: (/** @type {import('react').FocusEvent<HTMLElement>} */ e) => {
      if (!e.currentTarget.contains(/** @type {Node | null} */ (e.relatedTarget))) setFocus(false);
    },
  };
  return { active: hover || focus, bind };
}

// Draws `source` into `canvas` at its CSS box size times the pixel ratio, following object-fit.
/** @param {HTMLCanvasElement} canvas @param {CanvasImageSource} source @param {number} w @param {number} h */
function drawStill(canvas, source, w, h) {
  const box = canvas.getBoundingClientRect();
  const ratio = globalThis.devicePixelRatio || 1;
  const W = Math.max(1, Math.round(box.width * ratio));
  const H = Math.max(1, Math.round(box.height * ratio));
  if (canvas.width !== W || canvas.height !== H) {
    canvas.width = W;
    canvas.height = H;
  }
  const fit = getComputedStyle(canvas).objectFit;
  const g = canvas.getContext('2d');
  if (!g) return;
  g.clearRect(0, 0, W, H);
  if (fit === 'fill') {
    g.drawImage(source, 0, 0, W, H);
    return;
  }
  const s = fit === 'cover' ? Math.max(W / w, H / h) : Math.min(W / w, H / h);
  const dw = w * s;
  const dh = h * s;
  g.drawImage(source, (W - dw) / 2, (H - dh) / 2, dw, dh);
}

// How far to shrink a w×h picture for the still it keeps: to the size it is drawn at, with room
// to grow, and never above STILL_MAX. A still at the picture's own size would hold a megabyte or
// more for every card on the board.
/** @param {HTMLImageElement} img @param {number} w @param {number} h */
function stillScale(img, w, h) {
  const box = img.getBoundingClientRect();
  const ratio = globalThis.devicePixelRatio || 1;
  const W = box.width * ratio * STILL_ROOM;
  const H = box.height * ratio * STILL_ROOM;
  const longest = Math.max(w, h, 1);
  let scale = STILL_MAX / longest;
  // Not laid out yet (a hidden pane): only the cap applies.
  if (W >= 1 && H >= 1) {
    const fit = getComputedStyle(img).objectFit;
    const drawn = fit === 'cover' || fit === 'fill' ? Math.max(W / w, H / h) : Math.min(W / w, H / h);
    scale = Math.min(scale, drawn);
  }
  return Math.min(1, Math.max(scale, 1 / longest));
}

/** @typedef {(width: number, height: number) => void} SizeHandler told the picture's own size once it is known */

/** @param {{ src: string, className?: string, moving: boolean, alt?: string, onSize?: SizeHandler }} props */
function ImageThumb({ src, className, moving, alt, onSize }) {
  const canvas = useRef(/** @type {HTMLCanvasElement | null} */ (null));
  const still = useRef(/** @type {HTMLCanvasElement | null} */ (null));
  const [captured, setCaptured] = useState(false);
  const [failed, setFailed] = useState(false);

  const redraw = useCallback(() => {
    const c = canvas.current;
    const s = still.current;
    if (c && s) drawStill(c, s, s.width, s.height);
  }, []);

  const onLoad = (/** @type {import('react').SyntheticEvent<HTMLImageElement>} */ e) => {
    const img = e.currentTarget;
    onSize?.(img.naturalWidth, img.naturalHeight);
    if (still.current) return;
    const scale = stillScale(img, img.naturalWidth, img.naturalHeight);
    const off = document.createElement('canvas');
    off.width = Math.max(1, Math.round(img.naturalWidth * scale));
    off.height = Math.max(1, Math.round(img.naturalHeight * scale));
    try {
      off.getContext('2d')?.drawImage(img, 0, 0, off.width, off.height);
    } catch {
      // an undrawable picture keeps showing the image element
    }
    still.current = off;
    if (canvas.current) canvas.current.style.aspectRatio = `${img.naturalWidth} / ${img.naturalHeight}`;
    setCaptured(true);
  };

  useEffect(() => {
    const c = canvas.current;
    if (!captured || !c) return undefined;
    redraw();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const ro = new ResizeObserver(redraw);
    ro.observe(c);
    return () => ro.disconnect();
  }, [captured, redraw]);

  if (failed) return null;
  const showImage = !captured || moving;
  /** @type {import('react').AriaAttributes & { role?: string }} */
  const a11y = alt ? { role: 'img', 'aria-label': alt } : { 'aria-hidden': 'true' };
  return (
    <>
      {showImage && (
        <img
          className={className}
          src={src}
          alt={alt || ''}
          loading="lazy"
          draggable={false}
          onLoad={onLoad}
          onError={() => setFailed(true)}
          style={captured ? undefined : { opacity: 0 }}
        />
      )}
      <canvas ref={canvas} className={className} hidden={!captured || moving} {...a11y} />
    </>
  );
}

/** @param {{ src: string, className?: string, moving: boolean, onSize?: SizeHandler }} props */
function VideoThumb({ src, className, moving, onSize }) {
  const ref = useRef(/** @type {HTMLVideoElement | null} */ (null));
  useEffect(() => {
    const v = ref.current;
    if (!v) return;
    if (moving) {
      v.play?.()?.catch?.(() => {});
    } else if (!v.paused || v.currentTime > VIDEO_STILL_S) {
      v.pause();
      v.currentTime = VIDEO_STILL_S;
    }
  }, [moving]);
  const onMeta = (/** @type {import('react').SyntheticEvent<HTMLVideoElement>} */ e) => {
    const v = e.currentTarget;
    onSize?.(v.videoWidth, v.videoHeight);
    if (!moving) v.currentTime = Math.min(VIDEO_STILL_S, Number.isFinite(v.duration) ? v.duration / 2 : VIDEO_STILL_S);
  };
  return (
    <video
      ref={ref}
      className={className}
      src={`${src}#t=0.1`}
      muted
      loop
      playsInline
      preload="metadata"
      aria-hidden="true"
      onLoadedMetadata={onMeta}
    />
  );
}

/**
 * @param {object} props
 * @param {string} props.src
 * @param {import('../app/records.js').MediaKind | (string & {})} [props.kind] anything but "video" is drawn as an image
 * @param {string} [props.className]
 * @param {boolean} [props.active] hovered or focused: the picture moves
 * @param {string} [props.alt] empty: the picture is decoration
 * @param {SizeHandler} [props.onSize]
 */
export function MediaThumb({ src, kind, className, active, alt = '', onSize }) {
  const reduced = useReducedMotion();
  const moving = Boolean(active) && !reduced;
  // A new address gives a fresh element (and a fresh still).
  return kind === 'video' ? (
    <VideoThumb key={src} src={src} className={className} moving={moving} onSize={onSize} />
  ) : (
    <ImageThumb key={src} src={src} className={className} moving={moving} alt={alt} onSize={onSize} />
  );
}
