// The card's sound and visual: the Main tab's sections and the Advanced tab's timing rows.
import { useId, useMemo } from 'react';
import { mediaUrl } from '../app/bridge.js';
import { useActivity, useServerAddress } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Icon } from '../design/Icon.jsx';
import { Field, SegmentedControl, Slider } from '../design/FormControls.jsx';
import { MediaThumb, useHoverFocus } from '../design/MediaThumb.jsx';
import { Button } from '../design/Button.jsx';
import { EditorRow, NumberField } from './EditorFields.jsx';
import { formatNumber } from '../i18n/numbers.js';
import {
  Animations,
  ChromaDefaults,
  CUSTOM_KEY_COLOR,
  Presets,
  defaultEditorVisual,
  fileName,
  firstChars,
  isHexColor,
  isWebLink,
  missingFilesOf,
  msToSecs,
  secsToMs,
  trimInvalid,
} from './card-rules.js';

/**
 * @typedef {import('../app/records.js').Item} Item
 * @typedef {import('../app/records.js').VisualSpec} VisualSpec
 * @typedef {import('../app/records.js').VisualSource} VisualSource
 * @typedef {import('./EditorPanes.jsx').DraftProps} DraftProps
 * @typedef {(kind: import('./card-rules.js').FileKind) => void} PickFile opens the file picker for a sound or a visual
 */

/** @param {number | undefined} db @param {string} locale */
const signedDb = (db, locale) =>
  formatNumber(Math.round((db ?? 0) * 10) / 10, locale, { maxDecimals: 1, signed: true });

// What a typed number of seconds (null when empty) stores in milliseconds, and how the field then
// shows it (one decimal).
const startMsOf = (/** @type {number | null} */ s) => (s === null ? 0 : secsToMs(s));
const durationMsOf = (/** @type {number | null} */ s) => (s === null || s <= 0 ? null : secsToMs(s));
/** @param {(s: number | null) => number | null} toMs */
const shownAs = (toMs) => (/** @type {number | null} */ s) => msToSecs(toMs(s));

// The card's files its newest play found gone.
/** @param {Item} draft */
function useMissingFiles(draft) {
  const activity = useActivity();
  return useMemo(() => missingFilesOf(activity, draft.id), [activity, draft.id]);
}

// Marks a file line whose file is gone; the line's Replace button is the way out.
function MissingFile() {
  const t = useTranslate();
  return (
    <span className="chip chip--bad editor-missing" role="status">
      <Icon name="warning" /> {t('editor.fileMissing')}
    </span>
  );
}

/** @param {DraftProps & { pick: PickFile, listen: () => void }} props */
export function SoundSection({ draft, change, pick, listen }) {
  const t = useTranslate();
  // Replace is read with the file it replaces: the visual has a Replace of its own.
  const ids = useId();
  const sound = draft.sound;
  const missing = useMissingFiles(draft);
  return (
    <EditorRow label={t('editor.sound')}>
      {!sound ? (
        <div className="row">
          <span className="muted">{t('editor.noSound')}</span>
          <Button variant="mint" size="sm" onClick={() => pick('audio')}>
            {'＋ '}
            {t('editor.addSound')}
          </Button>
        </div>
      ) : (
        <div className="stack">
          <div className="row editor-meta">
            <span id={`${ids}file`} className="mono editor-file" title={sound.file}>
              {sound.file}
            </span>
            {missing.includes(sound.file) ? (
              <MissingFile />
            ) : (
              <>
                <span className="muted">
                  {t('editor.length', {
                    secs: formatNumber((sound.durationMs ?? 0) / 1000, t.language, { decimals: 1 }),
                  })}
                </span>
                <span className="chip">{t('editor.loudness', { db: signedDb(sound.gainDb, t.language) })}</span>
              </>
            )}
          </div>
          <div className="row editor-sound-actions">
            {/* A file that is gone has nothing to listen to: Replace is the way on. */}
            {!missing.includes(sound.file) && (
              <Button variant="sky" size="sm" icon="play" onClick={listen}>
                {t('editor.listen')}
              </Button>
            )}
            <Button
              id={`${ids}replace`}
              size="sm"
              onClick={() => pick('audio')}
              aria-labelledby={`${ids}replace ${ids}file`}
            >
              {t('editor.replaceFile')}
            </Button>
            <Button variant="ghost" size="sm" onClick={() => change({ sound: null })}>
              {t('editor.removeSound')}
            </Button>
            <div className="editor-vol">
              <Slider
                label={t('editor.volume')}
                value={sound.volume ?? 1}
                onChange={(volume) => change({ sound: { ...sound, volume } })}
              />
            </div>
          </div>
        </div>
      )}
    </EditorRow>
  );
}

/** @param {{ visual: VisualSpec, set: (part: Partial<VisualSpec>) => void }} props */
function ChromaKeyControls({ visual, set }) {
  const t = useTranslate();
  const ck = visual.chromaKey;
  const mode = !ck ? 'off' : ck.color === 'auto' ? 'auto' : 'custom';
  const base = ck || { ...ChromaDefaults, color: 'auto' };
  const choose = (/** @type {string} */ m) => {
    if (m === 'off') set({ chromaKey: null });
    else if (m === 'auto') set({ chromaKey: { ...base, color: 'auto' } });
    else set({ chromaKey: { ...base, color: base.color === 'auto' ? CUSTOM_KEY_COLOR : base.color } });
  };
  return (
    <div className="stack editor-chroma">
      <div className="row">
        <span className="label">{t('editor.chroma')}</span>
        <SegmentedControl
          label={t('editor.chroma')}
          value={mode}
          options={['off', 'auto', 'custom'].map((m) => ({ value: m, label: t(`editor.chroma.${m}`) }))}
          onChange={choose}
        />
        {ck && mode === 'custom' && (
          <input
            type="color"
            className="editor-color-input"
            aria-label={t('editor.chroma.color')}
            title={t('editor.chroma.color')}
            value={isHexColor(ck.color) ? ck.color : CUSTOM_KEY_COLOR}
            onChange={(e) => set({ chromaKey: { ...ck, color: e.target.value } })}
          />
        )}
      </div>
      {ck && (
        <details className="editor-details">
          <summary>{t('editor.chroma.tune')}</summary>
          <Slider
            label={t('editor.chroma.similarity')}
            value={ck.similarity}
            onChange={(similarity) => set({ chromaKey: { ...ck, similarity } })}
          />
          <Slider
            label={t('editor.chroma.smoothness')}
            max={0.5}
            value={ck.smoothness}
            onChange={(smoothness) => set({ chromaKey: { ...ck, smoothness } })}
          />
        </details>
      )}
    </div>
  );
}

// `pendingPath`: a file picked for the visual, copied in only on Save; named here meanwhile.
/**
 * @param {DraftProps & { pick: PickFile, shownFile: boolean, setShownFile: (shown: boolean) => void, pendingPath: string | undefined }} props
 * `shownFile`: the file choice is shown while the visual is not a file yet
 */
export function VisualSection({ draft, change, pick, shownFile, setShownFile, pendingPath }) {
  const t = useTranslate();
  // Replace is read with the file it replaces: the sound has a Replace of its own.
  const ids = useId();
  const status = useServerAddress();
  const { active, bind } = useHoverFocus();
  const visual = draft.visual;
  const source = visual?.source;
  const missing = useMissingFiles(draft);
  const shown = shownFile && source?.type !== 'file' ? 'file' : (source?.type ?? 'none');
  const set = (/** @type {Partial<VisualSpec>} */ part) => visual && change({ visual: { ...visual, ...part } });
  const withSource = (/** @type {VisualSource} */ src) =>
    change({ visual: { ...(visual || defaultEditorVisual), source: src } });
  const chooseType = (/** @type {string} */ type) => {
    setShownFile(type === 'file');
    if (type === 'none') change({ visual: null });
    else if (type === 'preset') withSource({ type: 'preset', preset: 'confetti', param: null });
    else if (type === 'url') withSource({ type: 'url', url: '', kind: 'image' });
  };
  let address = '';
  if (source?.type === 'file') address = mediaUrl(status, source.file);
  else if (source?.type === 'url' && isWebLink(source.url)) address = source.url.trim();
  const urlBad = source?.type === 'url' && !isWebLink(source.url);
  return (
    <EditorRow label={t('editor.visual')}>
      <div className="row">
        {address && source && source.type !== 'preset' ? (
          <span className="editor-thumb" tabIndex={0} {...bind}>
            <MediaThumb src={address} kind={source.kind} className="editor-thumb__media" active={active} />
          </span>
        ) : (
          <span className="editor-thumb editor-thumb--empty">
            <Icon name={source?.type === 'preset' ? 'sparkle' : 'image'} size={32} />
          </span>
        )}
        <div className="stack grow">
          <SegmentedControl
            label={t('editor.visualType')}
            value={shown}
            options={['none', 'preset', 'file', 'url'].map((v) => ({ value: v, label: t(`editor.vt.${v}`) }))}
            onChange={chooseType}
          />
          {shown === 'preset' && source?.type === 'preset' && (
            <div className="row">
              <Field label={t('editor.preset')}>
                <select
                  className="select"
                  value={source.preset}
                  onChange={(e) => set({ source: { ...source, preset: e.target.value, param: null } })}
                >
                  {Presets.map((p) => (
                    <option key={p} value={p}>
                      {t(`editor.preset.${p}`)}
                    </option>
                  ))}
                </select>
              </Field>
              {source.preset === 'emojiRain' && (
                <Field label={t('editor.presetEmoji')}>
                  <input
                    className="input editor-emoji"
                    maxLength={4}
                    value={source.param ?? ''}
                    onChange={(e) =>
                      set({
                        source: {
                          ...source,
                          param: e.target.value.trim() === '' ? null : firstChars(e.target.value, 4),
                        },
                      })
                    }
                  />
                </Field>
              )}
              {source.preset === 'flash' && (
                <Field label={t('editor.presetColor')}>
                  <input
                    type="color"
                    className="editor-color-input"
                    value={isHexColor(source.param) ? source.param : '#ffffff'}
                    onChange={(e) => set({ source: { ...source, param: e.target.value } })}
                  />
                </Field>
              )}
            </div>
          )}
          {shown === 'file' && (
            <div className="row">
              {pendingPath ? (
                <span id={`${ids}file`} className="mono small editor-file" title={pendingPath}>
                  {fileName(pendingPath)}
                </span>
              ) : source?.type === 'file' ? (
                <>
                  <span id={`${ids}file`} className="mono small editor-file" title={source.file}>
                    {source.file}
                  </span>
                  {missing.includes(source.file) && <MissingFile />}
                </>
              ) : (
                <span className="muted">{t('editor.noVisualFile')}</span>
              )}
              <Button
                id={`${ids}pick`}
                variant="mint"
                size="sm"
                onClick={() => pick('media')}
                aria-labelledby={pendingPath || source?.type === 'file' ? `${ids}pick ${ids}file` : undefined}
              >
                {pendingPath || source?.type === 'file' ? t('editor.replaceFile') : t('editor.chooseVisual')}
              </Button>
            </div>
          )}
          {shown === 'url' && source?.type === 'url' && (
            <div className="editor-inline editor-inline--url">
              <Field label={t('editor.url')} hint={urlBad ? t('editor.urlInvalid') : undefined}>
                <input
                  className="input mono"
                  type="url"
                  placeholder="https://"
                  title={t('editor.urlHint')}
                  aria-invalid={urlBad || undefined}
                  value={source.url}
                  onChange={(e) => set({ source: { ...source, url: e.target.value } })}
                />
              </Field>
              <Field label={t('editor.kind')}>
                <select
                  className="select"
                  value={source.kind}
                  onChange={(e) =>
                    set({
                      source: {
                        ...source,
                        kind: /** @type {import('../app/records.js').MediaKind} */ (e.target.value),
                      },
                    })
                  }
                >
                  <option value="image">{t('editor.kind.image')}</option>
                  <option value="video">{t('editor.kind.video')}</option>
                </select>
              </Field>
            </div>
          )}
          {visual && shown === source?.type && (shown === 'file' || shown === 'url') && (
            <ChromaKeyControls visual={visual} set={set} />
          )}
        </div>
      </div>
    </EditorRow>
  );
}

/** @param {DraftProps} props */
export function TimingRows({ draft, change }) {
  const t = useTranslate();
  const { sound, visual } = draft;
  const badTrim = trimInvalid(draft);
  const effectOnly = visual?.source?.type === 'preset' && visual.source.preset !== 'bigText';
  return (
    <>
      <EditorRow label={t('editor.sound')}>
        {sound ? (
          <div className="row editor-fields">
            <NumberField
              label={t('editor.trimStart')}
              step={0.1}
              value={msToSecs(sound.startMs ?? 0)}
              normalize={shownAs(startMsOf)}
              onChange={(s) => change({ sound: { ...sound, startMs: startMsOf(s) } })}
            />
            <NumberField
              label={t('editor.trimEnd')}
              step={0.1}
              value={msToSecs(sound.endMs)}
              normalize={shownAs(secsToMs)}
              invalid={badTrim}
              hint={badTrim ? t('editor.trimInvalid') : t('editor.trimEndHint')}
              onChange={(s) => change({ sound: { ...sound, endMs: secsToMs(s) } })}
            />
          </div>
        ) : (
          <p className="muted">{t('editor.noSound')}</p>
        )}
      </EditorRow>
      <EditorRow label={t('editor.visual')}>
        {visual ? (
          <div className="row editor-fields">
            {!effectOnly && (
              <Field label={t('editor.animation')}>
                <select
                  className="select"
                  value={visual.animation}
                  onChange={(e) => change({ visual: { ...visual, animation: e.target.value } })}
                >
                  {Animations.map((a) => (
                    <option key={a} value={a}>
                      {t(`editor.anim.${a}`)}
                    </option>
                  ))}
                </select>
              </Field>
            )}
            <NumberField
              label={t('editor.visualDuration')}
              step={0.1}
              hint={t('editor.autoHint')}
              value={msToSecs(visual.durationMs)}
              normalize={shownAs(durationMsOf)}
              onChange={(s) => change({ visual: { ...visual, durationMs: durationMsOf(s) } })}
            />
          </div>
        ) : (
          <p className="muted">{t('editor.noVisualAdvanced')}</p>
        )}
      </EditorRow>
    </>
  );
}
