// Where the card's visual appears: the stage preview with the card as a ghost, the placement
// mode, the quick-position grid and the size.
import { useRef } from 'react';
import { mediaUrl } from '../app/bridge.js';
import { useServerAddress, useSettings } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { SegmentedControl, Slider } from '../design/FormControls.jsx';
import { Button } from '../design/Button.jsx';
import { EditorRow } from './EditorFields.jsx';
import { StagePreview } from './StagePreview.jsx';
import { QuickPositions, round3 } from './stage.js';

/** @typedef {import('../app/records.js').VisualSpec} VisualSpec */

/**
 * @param {import('../app/records.js').VisualSource} source @param {{ serverBase: string } | null} status
 * @returns {string | null}
 */
function ghostThumb(source, status) {
  if (source.type === 'file') return mediaUrl(status, source.file) || null;
  if (source.type === 'url') return source.url.trim() || null;
  return null;
}

// Until the settings carry a stage: the sample picture with the default margin.
/** @type {Partial<import('../app/records.js').StageSettings>} */
const StageDefaults = {
  previewBackground: 'none',
  previewImage: null,
  canvas: 'landscape',
  safeMargin: 0.05,
  avoid: [],
};

const modeOf = (/** @type {string} */ position) =>
  position === 'random' ? 'auto' : position === 'fullscreen' ? 'fullscreen' : 'manual';

/**
 * @param {{ draft: import('../app/records.js').Item, visual: VisualSpec, onChange: (visual: VisualSpec) => void }} props
 * `visual`: the draft's visual, one that has a place on the stage
 */
export function PlacementSection({ draft, visual, onChange }) {
  const t = useTranslate();
  const settings = useSettings();
  const status = useServerAddress();
  const centre = useRef({ x: 0.5, y: 0.5 });
  const source = visual.source;
  const set = (/** @type {Partial<VisualSpec>} */ part) => onChange({ ...visual, ...part });
  /** @type {import('./StagePreview.jsx').Ghost} */
  const ghost = {
    thumb: ghostThumb(source, status),
    video: (source.type === 'file' || source.type === 'url') && source.kind === 'video',
    caption: draft.text ? draft.text.template : '',
    position: visual.position,
    x: visual.x,
    y: visual.y,
    scale: visual.scale,
  };
  const mode = modeOf(visual.position);
  const chooseMode = (/** @type {string} */ m) => {
    if (m === 'auto') set({ position: 'random' });
    else if (m === 'fullscreen') set({ position: 'fullscreen' });
    else if (visual.position !== 'custom')
      set({ position: 'custom', x: round3(centre.current.x), y: round3(centre.current.y) });
  };
  return (
    <EditorRow label={t('editor.position')} className="editor-place">
      {settings && (
        <StagePreview
          stage={{ ...StageDefaults, ...(settings.stage || {}) }}
          ghost={ghost}
          onGhostMove={(x, y) => set({ position: 'custom', x: round3(x), y: round3(y) })}
          onGhostScale={(scale) => set({ scale })}
          onGhostCenter={(x, y) => {
            centre.current = { x, y };
          }}
        />
      )}
      <div className="editor-place-controls">
        <SegmentedControl
          label={t('editor.position')}
          value={mode}
          options={[
            { value: 'auto', label: t('editor.place.auto') },
            { value: 'manual', label: t('editor.place.manual') },
            { value: 'fullscreen', label: t('editor.place.fullscreen') },
          ]}
          onChange={chooseMode}
        />
        {mode !== 'fullscreen' && (
          <>
            <div className="editor-place-grid" role="group" aria-label={t('editor.place.grid')}>
              {QuickPositions.map((p) => (
                <Button
                  key={p}
                  size="sm"
                  aria-pressed={visual.position === p}
                  aria-label={t(`editor.pos.${p}`)}
                  title={t(`editor.pos.${p}`)}
                  onClick={() => set({ position: p })}
                />
              ))}
            </div>
            <Slider
              label={t('editor.size')}
              min={0.1}
              max={1}
              step={0.05}
              value={visual.scale ?? 0.5}
              onChange={(scale) => set({ scale })}
            />
          </>
        )}
        <p className="small muted">{t(`editor.place.${mode}Hint`)}</p>
      </div>
    </EditorRow>
  );
}
