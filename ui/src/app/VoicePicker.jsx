// The speech voice list of the system, grouped by language with the interface's language first.
import { useEffect, useState } from 'react';
import { api } from './bridge.js';
import { useApp } from './provider.jsx';
import { groupVoices, languageLabel } from '../shared/voices.js';

export function VoicePicker({ value, onChange, emptyLabel }) {
  const { t, settings } = useApp();
  const [voices, setVoices] = useState(null);
  const [error, setError] = useState('');
  useEffect(() => {
    let alive = true;
    api.listVoices().then(
      (list) => alive && setVoices(Array.isArray(list) ? list : []),
      (e) => {
        if (!alive) return;
        setVoices([]);
        setError(typeof e === 'string' ? (e.startsWith('err.') ? t(e) : e) : String(e?.message ?? e));
      },
    );
    return () => {
      alive = false;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- the list is read once; a failure's text stays in the language it was shown in
  const language = settings?.language || 'en';
  const list = voices || [];
  const missing = value && !list.some((v) => v.name === value);
  return (
    <>
      <select className="select" aria-label={t('editor.tts.voice')} aria-busy={voices === null} value={value || ''} onChange={(e) => onChange(e.target.value)}>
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
