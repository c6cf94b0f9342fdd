// The editor's tip price: whether viewers can buy the card with a tip, for how much, and spoken.
import { useSettings } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Toggle } from '../design/widgets.jsx';
import { formatMoney, toMajorUnits } from '../shared/money.js';
import { MoneyInput } from '../design/MoneyInput.jsx';

/**
 * @param {import('./card-rules.js').TipSettings & { floor: number, currency: string, invalid: boolean, onChange: (next: import('./card-rules.js').TipSettings) => void, onLeave?: () => void }} props
 * `price` and `floor` in the currency's minor units (price NaN while the field is empty); no currency: the tip service's pricing is not set up;
 * `onLeave`: the price field lost the focus
 */
export function TipPriceSection({ on, price, tts, floor, currency, invalid, onChange, onLeave }) {
  const t = useTranslate();
  const settings = useSettings();
  if (!currency) return <p className="muted">{t('tips.connectPricing')}</p>;
  return (
    <div className="stack">
      <div className="editor-inline editor-inline--tip">
        <Toggle label={t('editor.sellForTips')} checked={on} onChange={(v) => onChange({ on: v, price, tts })} />
        {on && (
          <>
            <span className="row">
              <MoneyInput
                className={`input${invalid ? ' is-invalid' : ''}`}
                min={toMajorUnits(floor, currency)}
                label={t('editor.tipPrice')}
                invalid={invalid}
                value={price}
                currency={currency}
                onChange={(minor) => onChange({ on, price: minor, tts })}
                onBlur={onLeave}
              />
              <span className="small muted">{currency}</span>
            </span>
            <span title={t('tips.fx.ttsHint')}>
              <Toggle label={t('viewers.voice')} checked={tts} onChange={(v) => onChange({ on, price, tts: v })} />
            </span>
          </>
        )}
      </div>
      {invalid && (
        <p className="field-hint editor-error">
          {t('tips.priceTooLow', { amount: formatMoney(floor, currency, settings?.language) })}
        </p>
      )}
    </div>
  );
}
