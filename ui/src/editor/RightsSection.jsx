// The editor's rights: the card's licence, and where it came from.
import { openExternal } from '../app/bridge.js';
import { useTranslate } from '../i18n/index.js';
import { Icon } from '../design/Icon.jsx';
import { Field } from '../design/widgets.jsx';
import { LicenseWords } from './card-rules.js';

/** @typedef {import('./EditorPanes.jsx').DraftProps} DraftProps */

/** @param {DraftProps} props */
export function RightsField({ draft, change }) {
  const t = useTranslate();
  const lic = draft.license;
  const word = lic?.license ?? 'unknown';
  const choose = (/** @type {string} */ license) => change({ license: { source: 'import', author: '', url: '', ...(lic || {}), license } });
  return (
    <div className="stack">
      <Field label={t('editor.rights')} hint={t('editor.rightsHint')}>
        <select className="select" value={word} onChange={(e) => choose(e.target.value)}>
          {!LicenseWords.includes(word) && <option value={word}>{word}</option>}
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
            <button type="button" className="btn btn--sm btn--ghost" onClick={() => openExternal(lic.url).catch(() => {})}>
              <Icon name="external" /> {t('editor.openSource')}
            </button>
          )}
        </p>
      )}
    </div>
  );
}
