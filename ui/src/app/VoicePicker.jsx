// @ts-check
// The speech voice list of the system, grouped by language with the interface's language first.
import { useCommand } from './commands.js';
import { reads } from './reads.js';
import { useSettings } from './provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { groupVoices, languageLabel } from '../shared/voices.js';

/** @param {{ value: string | null | undefined, onChange: (voice: string) => void, emptyLabel: string }} props an empty voice is the system's default */
export function VoicePicker({ value, onChange, emptyLabel }) {
  const t = useTranslate();
  const settings = useSettings();
  const voices = useCommand(reads.voices);
  const e = voices.error;
  const error =
    e == null
      ? ''
      : typeof e === 'string'
        ? e.startsWith('err.')
          ? t(e)
          : e
        : String(/** @type {{ message?: unknown }} */ (e).message ?? e);
  const language = settings?.language || 'en';
  const list = Array.isArray(voices.data) ? voices.data : [];
  const missing = value && !list.some((v) => v.name === value);
  return (
    <>
      <select
        className="select"
        aria-label={t('editor.tts.voice')}
        aria-busy={voices.loading}
        value={value || ''}
        onChange={(e) => onChange(e.target.value)}
      >
        <option value="">{emptyLabel}</option>
        {missing && <option value={value}>{value}</option>}
        {groupVoices(list, language).map(([lang, vs]) => (
          <optgroup key={lang} label={languageLabel(lang, language)}>
            {vs.map((v) => (
              <option key={v.name} value={v.name}>
                {v.name}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
      {error && (
        <span className="error-text small" role="alert">
          {error}
        </span>
      )}
    </>
  );
}
