// The editor's speech: the spoken template, its voice and volume, and a sample to listen to.
import { useRef } from 'react';
import { api } from '../app/bridge.js';
import { useActions } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Field, Slider, Toggle } from '../design/FormControls.jsx';
import { Button } from '../design/Button.jsx';
import { VoicePicker } from '../app/VoicePicker.jsx';
import { EditorRow } from './EditorFields.jsx';
import { PlaceholderChips, markSelection, useRemembered } from './PlaceholderChips.jsx';
import { SpeechDefault, sampleSpeechText } from './card-rules.js';

/** @typedef {import('./EditorPanes.jsx').DraftProps} DraftProps */

/** @param {DraftProps} props */
export function SpeechSection({ draft, change }) {
  const t = useTranslate();
  const { guard } = useActions();
  const input = useRef(/** @type {HTMLInputElement | null} */ (null));
  const { tts } = draft;
  const [remembered, remember] = useRemembered(tts, SpeechDefault);
  const on = Boolean(tts);
  const shown = tts || remembered;
  const setOn = (/** @type {boolean} */ v) => {
    if (v) change({ tts: remembered });
    else {
      if (tts) remember(tts);
      change({ tts: null });
    }
  };
  const set = (/** @type {Partial<import('../app/records.js').TtsSpec>} */ part) =>
    tts && change({ tts: { ...tts, ...part } });
  return (
    <EditorRow label={t('editor.tts')}>
      <div className="row editor-caption-line">
        <input
          ref={input}
          className="input grow"
          aria-label={t('editor.tts.template')}
          disabled={!on}
          value={shown.template}
          onSelect={markSelection}
          onChange={(e) => set({ template: e.target.value })}
        />
        <Toggle checked={on} onChange={setOn} label={t('editor.tts.on')} />
      </div>
      {tts && (
        <>
          <PlaceholderChips input={input} value={tts.template} onChange={(template) => set({ template })} />
          <div className="editor-tts-controls">
            <Field label={t('editor.tts.voice')}>
              <VoicePicker
                value={tts.voice}
                onChange={(voice) => set({ voice })}
                emptyLabel={t('editor.tts.defaultVoice')}
              />
            </Field>
            <div className="editor-vol">
              <Slider label={t('editor.volume')} value={tts.volume} onChange={(volume) => set({ volume })} />
            </div>
            <Button
              variant="sky"
              size="sm"
              icon="speaker"
              onClick={() =>
                guard(() =>
                  api.previewTts(
                    sampleSpeechText(tts.template, draft.name, t),
                    t('editor.tts.sampleMessage'),
                    tts.voice,
                  ),
                )
              }
            >
              {t('editor.tts.preview')}
            </Button>
          </div>
          <p className="field-hint">{t('editor.tts.hint')}</p>
        </>
      )}
    </EditorRow>
  );
}
