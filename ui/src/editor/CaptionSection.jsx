// The editor's caption: its template with the placeholder chips, and its style.
import { useRef, useState } from 'react';
import { useTranslate } from '../i18n/index.js';
import { SegmentedControl, Toggle } from '../design/FormControls.jsx';
import { EditorRow } from './EditorFields.jsx';
import { PlaceholderChips, markSelection, useRemembered } from './PlaceholderChips.jsx';
import { CaptionDefault } from './card-rules.js';

/** @typedef {import('./EditorPanes.jsx').DraftProps} DraftProps */

/** @param {DraftProps} props */
export function CaptionSection({ draft, change }) {
  const t = useTranslate();
  const input = useRef(/** @type {HTMLInputElement | null} */ (null));
  const { text } = draft;
  const [remembered, remember] = useRemembered(text, CaptionDefault);
  const [focused, setFocused] = useState(false);
  const on = Boolean(text);
  const shown = text || remembered;
  const setOn = (/** @type {boolean} */ v) => {
    if (v) change({ text: remembered });
    else {
      if (text) remember(text);
      change({ text: null });
    }
  };
  const setTemplate = (/** @type {string} */ template) => text && change({ text: { ...text, template } });
  return (
    <EditorRow label={t('editor.caption')}>
      <div
        className="editor-caption-box"
        onFocus={() => setFocused(true)}
        onBlur={(e) => !e.currentTarget.contains(e.relatedTarget) && setFocused(false)}
      >
        <div className="row editor-caption-line">
          <input
            ref={input}
            className="input grow"
            aria-label={t('editor.template')}
            disabled={!on}
            value={shown.template}
            onSelect={markSelection}
            onChange={(e) => setTemplate(e.target.value)}
          />
          <Toggle checked={on} onChange={setOn} label={t('editor.captionOn')} />
        </div>
        {/* Floats over the rows below instead of taking room: shown in the flow it grew the editor
            on focus, and kept hidden in the flow it left a blank band; taken out on blur it moved
            every control below between a press and its release. */}
        {text && focused && (
          <div className="editor-caption-help">
            <PlaceholderChips input={input} value={text.template} onChange={setTemplate} />
            <p className="field-hint">{t('editor.templateHint')}</p>
          </div>
        )}
      </div>
    </EditorRow>
  );
}

/** @param {DraftProps} props */
export function CaptionStyleRow({ draft, change }) {
  const t = useTranslate();
  const { text } = draft;
  return (
    <EditorRow label={t('editor.captionStyle')}>
      {text ? (
        <SegmentedControl
          label={t('editor.captionStyle')}
          value={text.style}
          options={['caption', 'impact', 'bubble'].map((s) => ({ value: s, label: t(`editor.style.${s}`) }))}
          onChange={(style) => change({ text: { ...text, style } })}
        />
      ) : (
        <p className="muted">{t('editor.noCaptionAdvanced')}</p>
      )}
    </EditorRow>
  );
}
