// A small picture of the stream: the OBS program picture, a screenshot or a drawn sample, with the
// overlay area, its safe margin, the keep-clear zones and, for the card editor, the card's ghost.
import { useEffect, useRef, useState } from 'react';
import { mediaUrl } from '../app/bridge.js';
import { useServerAddress } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Icon } from '../design/Icon.jsx';
import { useStableHandler } from '../shared/hooks.js';
import { SegmentedControl } from '../design/FormControls.jsx';
import { StatusDot } from '../design/StatusDot.jsx';
import { MediaThumb } from '../design/MediaThumb.jsx';
import { Button } from '../design/Button.jsx';
import {
  MAX_PREVIEW_PX,
  MIN_ZONE,
  PreviewSources,
  StageCanvasSizes,
  StreamShapes,
  clamp,
  fillsCanvas,
  ghostSize,
  overlapArea,
  placementRect,
  scaleFromDrag,
  shrinkScreenshot,
  spanRect,
  useObsFrame,
} from './stage.js';

/**
 * @typedef {import('../app/records.js').StageSettings} StageSettings
 * @typedef {import('../app/records.js').StageRect} Zone
 * @typedef {import('./stage.js').Box} Box
 * @typedef {import('../i18n/translate.js').Translator} Translate
 * @typedef {import('react').PointerEvent<HTMLElement>} Pointer
 *
 * The card on the stage: its picture, caption and place.
 * @typedef {object} Ghost
 * @property {string | null} thumb the picture's address; none: an effect
 * @property {boolean} video
 * @property {string} caption
 * @property {string} position
 * @property {number} [x]
 * @property {number} [y]
 * @property {number} scale
 *
 * What a pointer drag does: draws a zone, moves or sizes zone `i`, or moves or sizes the ghost;
 * dx, dy: where the pointer took hold, from the thing's corner or centre.
 * @typedef {{ kind: 'draw', x0: number, y0: number }
 *   | { kind: 'zone', i: number, dx: number, dy: number } | { kind: 'zoneSize', i: number, dx: number, dy: number }
 *   | { kind: 'ghost', dx: number, dy: number } | { kind: 'ghostSize', dx: number, dy: number }} Drag
 */

const pct = (/** @type {number} */ v) => `${v * 100}%`;
const boxStyle = (/** @type {Box} */ r) => ({ left: pct(r.x), top: pct(r.y), width: pct(r.w), height: pct(r.h) });

/** @param {StageSettings} stage @param {{ serverBase: string } | null} status */
function screenshotAddress(stage, status) {
  if (stage.previewBackground === 'none' || !stage.previewImage) return null;
  if (stage.previewImage.startsWith('data:')) return stage.previewImage;
  return mediaUrl(status, stage.previewImage) || null;
}

/** @param {{ canvas: 'landscape' | 'portrait', t: Translate }} props */
function Sample({ canvas, t }) {
  return (
    <div className={`stage-ph stage-ph--${canvas}`} aria-hidden="true">
      <div className="stage-ph__game">{t('stage.ph.game')}</div>
      <div className="stage-ph__chat">{t('stage.ph.chat')}</div>
      <div className="stage-ph__cam">{t('stage.ph.cam')}</div>
    </div>
  );
}

/** @param {{ onFile: (file: File) => void, t: Translate }} props */
function ScreenshotChooser({ onFile, t }) {
  return (
    <label className="btn btn--sm stage-choose">
      <Icon name="image" /> {t('stage.chooseImage')}
      <input
        type="file"
        accept="image/*"
        hidden
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (file) onFile(file);
        }}
      />
    </label>
  );
}

// The size of the picture at `src` once it has loaded, else null.
/** @param {string | null} src */
function useImageSize(src) {
  // Kept with its picture's address, so a size of the one before is never shown.
  const [loaded, setLoaded] = useState(/** @type {{ src: string, size: import('./stage.js').Size } | null} */ (null));
  useEffect(() => {
    if (!src) return undefined;
    let alive = true;
    const img = new Image();
    img.onload = () => alive && setLoaded({ src, size: { w: img.naturalWidth, h: img.naturalHeight } });
    img.src = src;
    return () => {
      alive = false;
    };
  }, [src]);
  return loaded && loaded.src === src ? loaded.size : null;
}

// The editable preview's bar: the picture source, the stream's shape and the screenshot buttons.
/**
 * @param {{ stage: StageSettings, onChange: (stage: StageSettings) => void, frame: import('./stage.js').ObsFrame | null, effective: string, setShot: (file: File) => void }} props
 * `effective`: the picture shown ("obs", "image" or "none")
 */
function StageBar({ stage, onChange, frame, effective, setShot }) {
  const t = useTranslate();
  return (
    <div className="stage-bar">
      <SegmentedControl
        label={t('stage.source')}
        value={stage.previewBackground}
        options={PreviewSources.map((s) => ({ value: s, label: t(`stage.bg.${s}`) }))}
        onChange={(previewBackground) => onChange({ ...stage, previewBackground })}
      />
      {!frame && (
        <SegmentedControl
          label={t('stage.canvas')}
          value={stage.canvas}
          options={StreamShapes.map((s) => ({ value: s, label: t(`stage.canvas.${s}`) }))}
          onChange={(canvas) => onChange({ ...stage, canvas })}
        />
      )}
      {effective === 'image' && (
        <span className="stage-bar-end">
          <ScreenshotChooser onFile={setShot} t={t} />
          <Button
            variant="ghost"
            size="sm"
            square
            icon="close"
            aria-label={t('stage.removeImage')}
            title={t('stage.removeImage')}
            onClick={() => onChange({ ...stage, previewImage: null })}
          />
        </span>
      )}
    </div>
  );
}

/** @param {{ zone: Zone, hit: boolean, editable: boolean, onDown: (e: Pointer, kind: 'zone' | 'zoneSize') => void, onDelete: () => void }} props */
function StageZone({ zone, hit, editable, onDown, onDelete }) {
  const t = useTranslate();
  return (
    <div
      className={`stage-zone${hit ? ' stage-zone--hit' : ''}${editable ? ' stage-zone--edit' : ''}`}
      style={boxStyle(zone)}
      onPointerDown={(e) => onDown(e, 'zone')}
    >
      <span className="stage-tag">{zone.label}</span>
      {editable && (
        <>
          <button
            type="button"
            className="stage-zone-del"
            aria-label={t('stage.zoneDelete')}
            title={t('stage.zoneDelete')}
            onPointerDown={(e) => e.stopPropagation()}
            onClick={onDelete}
          >
            <Icon name="close" />
          </button>
          <span className="stage-handle" onPointerDown={(e) => onDown(e, 'zoneSize')} />
        </>
      )}
    </div>
  );
}

// The card's stand-in on the stage; `onDown` starts moving it ("ghost") or sizing it ("ghostSize").
/**
 * @param {{
 *   ghost: Ghost, rect: Box, centre: { x: number, y: number }, movable: boolean, resizable: boolean,
 *   onKeyDown: (e: import('react').KeyboardEvent) => void, onDown: (e: Pointer, kind: 'ghost' | 'ghostSize') => void, setAspect: (aspect: number) => void,
 * }} props
 */
function StageGhost({ ghost, rect, centre, movable, resizable, onKeyDown, onDown, setAspect }) {
  const t = useTranslate();
  return (
    <div
      className={`stage-ghost${ghost.position === 'random' ? ' stage-ghost--auto' : ''}${movable ? ' stage-ghost--movable' : ''}`}
      style={boxStyle(rect)}
      aria-label={t('stage.ghostAria', { x: Math.round(centre.x * 100), y: Math.round(centre.y * 100) })}
      role={movable ? 'group' : undefined}
      tabIndex={movable ? 0 : undefined}
      aria-keyshortcuts={movable ? 'ArrowLeft ArrowRight ArrowUp ArrowDown' : undefined}
      onKeyDown={onKeyDown}
      onPointerDown={(e) => onDown(e, 'ghost')}
    >
      {ghost.thumb ? (
        <MediaThumb
          src={ghost.thumb}
          kind={ghost.video ? 'video' : 'image'}
          className="stage-ghost-pic"
          active={false}
          onSize={(w, h) => {
            const a = w / h;
            setAspect(Number.isFinite(a) && a > 0 ? a : 1);
          }}
        />
      ) : (
        <Icon name="sparkle" className="stage-ghost-icon" />
      )}
      {ghost.caption && <span className="stage-ghost-caption">{ghost.caption}</span>}
      {ghost.position === 'random' && <span className="stage-tag stage-tag--auto">{t('editor.place.auto')}</span>}
      {resizable && (
        <span className="stage-handle" title={t('stage.resize')} onPointerDown={(e) => onDown(e, 'ghostSize')} />
      )}
    </div>
  );
}

/**
 * With `onChange` the stage is edited (picture source, shape, screenshot, keep-clear zones); with
 * `ghost` the card is shown on it, moved by `onGhostMove` and sized by `onGhostScale` (centre
 * and scale in fractions of the overlay area).
 * @param {{
 *   stage: StageSettings, onChange?: (stage: StageSettings) => void, ghost?: Ghost,
 *   onGhostMove?: (x: number, y: number) => void, onGhostScale?: (scale: number) => void, onGhostCenter?: (x: number, y: number) => void,
 * }} props
 */
export function StagePreview({ stage, onChange, ghost, onGhostMove, onGhostScale, onGhostCenter }) {
  const t = useTranslate();
  const status = useServerAddress();
  const editable = Boolean(onChange);
  const canvasRef = useRef(/** @type {HTMLDivElement | null} */ (null));
  const areaRef = useRef(/** @type {HTMLDivElement | null} */ (null));
  const [working, setWorking] = useState(/** @type {Zone[] | null} */ (null));
  const [drawn, setDrawn] = useState(/** @type {Box | null} */ (null));
  const [aspect, setAspect] = useState(1);
  const op = useRef(/** @type {Drag | null} */ (null));

  const { frame, slow } = useObsFrame(stage.previewBackground === 'obs', canvasRef);
  const shot = screenshotAddress(stage, status);
  const shotSize = useImageSize(shot);

  const effective = frame ? 'obs' : shot ? 'image' : 'none';
  const canvasSize =
    frame?.canvas?.w && frame?.canvas?.h
      ? frame.canvas
      : effective === 'image' && shotSize
        ? shotSize
        : StageCanvasSizes[stage.canvas] || StageCanvasSizes.landscape;
  const rect = frame?.overlayRect;
  const framed = Boolean(rect && !fillsCanvas(rect));
  const area = framed && rect ? rect : { x: 0, y: 0, w: 1, h: 1 };
  const areaAspect = (canvasSize.w * area.w) / (canvasSize.h * area.h);

  const margin = stage.safeMargin ?? 0;
  /** @type {Box | null} */
  let ghostRect = null;
  if (ghost) {
    const size = ghostSize(ghost.scale ?? 0.5, aspect, areaAspect);
    ghostRect = placementRect(ghost.position, size.w, size.h, margin, ghost.x, ghost.y);
  }
  const centre = ghostRect
    ? { x: ghostRect.x + ghostRect.w / 2, y: ghostRect.y + ghostRect.h / 2 }
    : { x: 0.5, y: 0.5 };
  const reportCentre = useStableHandler((/** @type {number} */ x, /** @type {number} */ y) => onGhostCenter?.(x, y));
  useEffect(() => {
    reportCentre(centre.x, centre.y);
  }, [centre.x, centre.y, reportCentre]);

  const zones = working || stage.avoid || [];
  const covered =
    ghost && ghostRect && ghost.position !== 'random' && ghost.position !== 'fullscreen'
      ? zones.filter((z) => overlapArea(z, ghostRect) > 0)
      : [];
  const movable = Boolean(ghost && ghost.position !== 'fullscreen' && onGhostMove);

  // Pointer events come from the area or what it holds, so it is there to measure.
  const at = (/** @type {Pointer} */ e) => {
    const b = /** @type {HTMLDivElement} */ (areaRef.current).getBoundingClientRect();
    return { x: (e.clientX - b.left) / b.width, y: (e.clientY - b.top) / b.height };
  };
  const begin = (/** @type {Pointer} */ e, /** @type {Drag} */ operation) => {
    e.stopPropagation();
    e.preventDefault();
    op.current = operation;
    areaRef.current?.setPointerCapture?.(e.pointerId);
  };
  const onAreaDown = (/** @type {Pointer} */ e) => {
    if (!editable || e.button !== 0) return;
    const p = at(e);
    begin(e, { kind: 'draw', x0: p.x, y0: p.y });
    setDrawn({ x: p.x, y: p.y, w: 0, h: 0 });
  };
  const onZoneDown = (/** @type {Pointer} */ e, /** @type {number} */ i, /** @type {'zone' | 'zoneSize'} */ kind) => {
    if (!editable || e.button !== 0) return;
    const p = at(e);
    const z = zones[i];
    begin(e, { kind, i, dx: p.x - z.x, dy: p.y - z.y });
  };
  const onGhostDown = (/** @type {Pointer} */ e, /** @type {'ghost' | 'ghostSize'} */ kind) => {
    if (!movable || e.button !== 0) return;
    const p = at(e);
    begin(e, { kind, dx: p.x - centre.x, dy: p.y - centre.y });
  };
  const onMove = (/** @type {Pointer} */ e) => {
    const o = op.current;
    if (!o) return;
    const p = at(e);
    if (o.kind === 'draw') setDrawn(spanRect(o.x0, o.y0, p.x, p.y));
    else if (o.kind === 'ghost') onGhostMove?.(clamp(p.x - o.dx, 0, 1), clamp(p.y - o.dy, 0, 1));
    else if (o.kind === 'ghostSize') onGhostScale?.(scaleFromDrag(p.y, centre.y));
    else {
      const base = working || stage.avoid || [];
      const z = base[o.i];
      const next =
        o.kind === 'zone'
          ? { ...z, x: clamp(p.x - o.dx, 0, 1 - z.w), y: clamp(p.y - o.dy, 0, 1 - z.h) }
          : { ...z, w: clamp(p.x - z.x, MIN_ZONE, 1 - z.x), h: clamp(p.y - z.y, MIN_ZONE, 1 - z.y) };
      setWorking(base.map((x, j) => (j === o.i ? next : x)));
    }
  };
  const onUp = () => {
    const o = op.current;
    if (!o) return;
    op.current = null;
    if (o.kind === 'draw') {
      if (drawn && drawn.w > MIN_ZONE && drawn.h > MIN_ZONE) {
        onChange?.({
          ...stage,
          avoid: [
            ...(stage.avoid || []),
            { x: drawn.x, y: drawn.y, w: drawn.w, h: drawn.h, label: t('stage.zoneDefault') },
          ],
        });
      }
      setDrawn(null);
    } else if (o.kind === 'zone' || o.kind === 'zoneSize') {
      if (working) onChange?.({ ...stage, avoid: working });
      setWorking(null);
    }
  };
  const onGhostKey = (/** @type {import('react').KeyboardEvent} */ e) => {
    /** @type {Record<string, [number, number]>} */
    const steps = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
    const s = steps[e.key];
    if (!movable || !s) return;
    e.preventDefault();
    e.stopPropagation();
    const d = e.shiftKey ? 0.05 : 0.01;
    onGhostMove?.(clamp(centre.x + s[0] * d, 0, 1), clamp(centre.y + s[1] * d, 0, 1));
  };

  const setShot = async (/** @type {File} */ file) => {
    if (!editable || !file || !String(file.type).startsWith('image/')) return;
    try {
      const data = await shrinkScreenshot(file);
      onChange?.({
        ...stage,
        previewImage: data,
        previewBackground: stage.previewBackground === 'none' ? 'image' : stage.previewBackground,
      });
    } catch {
      // an undecodable picture sets nothing
    }
  };
  const canShot = editable;
  const onPaste = (/** @type {import('react').ClipboardEvent} */ e) => {
    if (!canShot) return;
    const file = [...(e.clipboardData?.files || [])].find((f) => String(f.type).startsWith('image/'));
    if (file) {
      e.preventDefault();
      setShot(file);
    }
  };
  const onDrop = (/** @type {import('react').DragEvent} */ e) => {
    if (!canShot) return;
    e.preventDefault();
    e.stopPropagation();
    const file = e.dataTransfer?.files?.[0];
    if (file) setShot(file);
  };

  const ratio = canvasSize.w / canvasSize.h;
  return (
    <div className="stage">
      {onChange && <StageBar stage={stage} onChange={onChange} frame={frame} effective={effective} setShot={setShot} />}
      {frame && (
        <span className="chip chip--ok stage-live">
          <StatusDot state="connected" /> {t('stage.obsLive', { scene: frame.scene })} ·{' '}
          {slow ? t('stage.saving') : t('stage.fps')}
        </span>
      )}
      <div
        ref={canvasRef}
        className="stage-canvas"
        role="group"
        aria-label={t('stage.preview')}
        tabIndex={canShot ? 0 : undefined}
        style={{ aspectRatio: `${canvasSize.w} / ${canvasSize.h}`, width: `min(100%, ${MAX_PREVIEW_PX * ratio}px)` }}
        onPaste={onPaste}
        onDragOver={(e) => canShot && e.preventDefault()}
        onDrop={onDrop}
      >
        {frame ? (
          <img className="stage-bg" src={frame.image} alt="" draggable={false} />
        ) : shot ? (
          <img className="stage-bg" src={shot} alt="" draggable={false} />
        ) : (
          <Sample canvas={stage.canvas === 'portrait' ? 'portrait' : 'landscape'} t={t} />
        )}
        <div className="stage-dim" />
        <div
          ref={areaRef}
          className={`stage-area${framed ? ' stage-area--framed' : ''}${editable ? ' stage-area--draw' : ''}`}
          style={boxStyle(area)}
          onPointerDown={onAreaDown}
          onPointerMove={onMove}
          onPointerUp={onUp}
          onPointerCancel={onUp}
        >
          {framed && <span className="stage-tag stage-tag--overlay">{t('stage.overlay')}</span>}
          <div className="stage-safe" style={{ inset: pct(margin) }} />
          {zones.map((z, i) => (
            <StageZone
              key={i}
              zone={z}
              hit={covered.includes(z)}
              editable={editable}
              onDown={(e, kind) => onZoneDown(e, i, kind)}
              onDelete={() => onChange?.({ ...stage, avoid: (stage.avoid || []).filter((_, j) => j !== i) })}
            />
          ))}
          {drawn && <div className="stage-zone stage-zone--drawing" style={boxStyle(drawn)} />}
          {ghost && ghostRect && (
            <StageGhost
              ghost={ghost}
              rect={ghostRect}
              centre={centre}
              movable={movable}
              resizable={movable && Boolean(onGhostScale)}
              onKeyDown={onGhostKey}
              onDown={onGhostDown}
              setAspect={setAspect}
            />
          )}
        </div>
        {editable && effective === 'none' && stage.previewBackground !== 'none' && (
          <div className="stage-prompt">
            <p>{stage.previewBackground === 'obs' ? t('stage.noObs') : t('stage.dropShot')}</p>
            <ScreenshotChooser onFile={setShot} t={t} />
          </div>
        )}
      </div>
      {covered.length > 0 && (
        <p className="chip chip--warn stage-warn" role="status">
          <Icon name="warning" /> {t('stage.covers', { label: covered.map((z) => z.label).join(', ') })}
        </p>
      )}
    </div>
  );
}
