// The editor's rights: the card's licence, and where it came from.
import { openExternal } from '../app/bridge.js';
import { useTranslate } from '../i18n/index.js';
import { Field } from '../design/FormControls.jsx';
import { Button } from '../design/Button.jsx';
import { LicenseWords } from './card-rules.js';

/** @typedef {import('./EditorPanes.jsx').DraftProps} DraftProps */

/** @param {DraftProps} props */
export function RightsField({ draft, change }) {
  const t = useTranslate();
  const lic = draft.license;
  const word = lic?.license ?? 'unknown';
  const choose = (/** @type {string} */ license) =>
    change({ license: { source: 'import', author: '', url: '', ...(lic || {}), license } });
  return (
    <div className="stack">
      <Field label={t('editor.rights')} hint={t('editor.rightsHint')}>
        <select className="select" value={word} onChange={(e) => choose(e.target.value)}>
          {!(/** @type {readonly string[]} */ (LicenseWords).includes(word)) && <option value={word}>{word}</option>}
          {LicenseWords.map((w) => (
            <option key={w} value={w}>
              {t(`editor.rights.${w}`)}
            </option>
          ))}
        </select>
      </Field>
      {lic && (lic.author || lic.url) && (
        <p className="row small muted">
          <span className="chip">{t(`editor.src.${lic.source}`)}</span>
          {lic.author && <span>{t('editor.byAuthor', { author: lic.author })}</span>}
          {lic.url && (
            <Button variant="ghost" size="sm" icon="external" onClick={() => openExternal(lic.url).catch(() => {})}>
              {t('editor.openSource')}
            </Button>
          )}
        </p>
      )}
    </div>
  );
}
