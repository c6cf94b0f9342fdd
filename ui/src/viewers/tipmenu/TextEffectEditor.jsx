// The look of one text-effect offer, with a preview drawn by the same module as the overlay.
import { useEffect, useRef } from 'react';

import { Field, Toggle } from '../../design/FormControls.jsx';
import '../../../../src/server/pages/scripts/text-effects.js';
import '../../../../src/server/pages/text-effects.css';
import { LookAnimations } from '../../app/records.js';
import { useTranslate } from '../../i18n/index.js';
import { Button } from '../../design/Button.jsx';

/** @typedef {import('../../app/records.js').Look} Look */
/** @typedef {{ id: string, name: string }} SoundCard a card whose sound an effect can play */

const fx = () => globalThis.QuibbetFx;
// The look's words are the text-effects module's own (the overlay draws with the same module), its
// entries the app's list.
/** @type {(font: string) => string} the font's name as its picture shows it */
const fontLabel = (font) => font.charAt(0).toUpperCase() + font.slice(1);
/** @returns {['size' | 'pos' | 'anim', readonly string[]][]} */
const choices = () => [
  ['size', fx().SIZES],
  ['pos', fx().POSITIONS],
  ['anim', LookAnimations],
];

/** @param {{ style: string, look?: Look | null }} props */
export function TextEffectPreview({ style, look }) {
  const t = useTranslate();
  const box = useRef(/** @type {HTMLDivElement | null} */ (null));
  const text = t('editor.tts.sampleMessage');
  const lookKey = JSON.stringify(look ?? null);
  useEffect(() => {
    if (!box.current || !fx()) return undefined;
    const stage = fx().mountStage(box.current);
    stage.show({ style, look, text, name: 'Nova', amount: '' });
    return () => stage.destroy();
  }, [style, lookKey, text]); // eslint-disable-line react-hooks/exhaustive-deps -- the look is compared by its JSON text, so an equal look in a new object keeps the preview
  return <div className="look-preview" ref={box} />;
}

/** @param {{ style: string, look?: Look, sounds?: SoundCard[], error?: string, onChange: (look: Look) => void }} props */
export function TextEffectEditor({ style, look, sounds = [], error, onChange }) {
  const t = useTranslate();
  /** @type {Look} */
  const raw = look && typeof look === 'object' ? look : {};
  const eff = fx().normalizeLook(style, look);
  /** @template {keyof Look} K @param {K} key @param {Look[K]} value */
  const set = (key, value) => onChange({ ...raw, [key]: value });
  /** @param {'font' | 'size' | 'pos' | 'anim'} key @param {import('react').ReactNode} options */
  const select = (key, options) => (
    <Field label={t(`look.${key}`)}>
      <select className="input" value={eff[key]} onChange={(e) => set(key, e.target.value)}>
        {options}
      </select>
    </Field>
  );
  return (
    <details className="look-editor">
      <summary>{t('look.design')}</summary>
      <TextEffectPreview style={style} look={look} />
      <div className="row look-presets" role="group" aria-label={t('look.design')}>
        {fx().PRESETS.map((p) => (
          <Button key={p} size="sm" aria-pressed={eff.preset === p} onClick={() => onChange({ preset: p })}>
            {t(`look.preset.${p}`)}
          </Button>
        ))}
      </div>
      <details>
        <summary>{t('look.customize')}</summary>
        {
          /** @type {const} */ (['bg', 'fg', 'accent']).map((k) => (
            <Field key={k} label={t(`look.${k}`)}>
              <input type="color" value={eff[k]} onChange={(e) => set(k, e.target.value)} />
            </Field>
          ))
        }
        {select(
          'font',
          fx().FONTS.map((v) => (
            <option key={v} value={v}>
              {fontLabel(v)}
            </option>
          )),
        )}
        {choices().map(([key, values]) => (
          <div key={key}>
            {select(
              key,
              values.map((v) => (
                <option key={v} value={v}>
                  {t(`look.${key}.${v}`)}
                </option>
              )),
            )}
          </div>
        ))}
        <Field label={`${t('look.dur')} · ${eff.dur} s`}>
          <input
            type="range"
            min={3}
            max={15}
            step={1}
            value={eff.dur}
            onChange={(e) => set('dur', Math.round(Number(e.target.value)))}
          />
        </Field>
        <Field label={t('look.sound')}>
          <select className="input" value={raw.sound ?? 'style'} onChange={(e) => set('sound', e.target.value)}>
            <option value="style">{t('look.sound.style')}</option>
            <option value="none">{t('look.sound.none')}</option>
            {raw.sound?.startsWith('card:') && !sounds.some((s) => `card:${s.id}` === raw.sound) && (
              <option value={raw.sound}>{raw.sound.slice(5)}</option>
            )}
            {sounds.map((s) => (
              <option key={s.id} value={`card:${s.id}`}>
                {s.name}
              </option>
            ))}
          </select>
        </Field>
        <Toggle checked={eff.showName} label={t('look.showName')} onChange={(v) => set('showName', v)} />
        {fx().contrast(eff.fg, eff.bg) < 4.5 && (
          <p className="muted small" role="status">
            {t('look.contrast')}
          </p>
        )}
      </details>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </details>
  );
}
