// The editor's tip price: whether viewers can buy the card with a tip, for how much, and spoken.
import { useId, useState } from 'react';
import { useSettings } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { Toggle } from '../design/FormControls.jsx';
import { formatMoney } from '../shared/money.js';
import { MoneyInput, amountExample } from '../design/MoneyInput.jsx';

/**
 * @param {import('./card-rules.js').TipSettings & { floor: number, currency: string, invalid: boolean, onChange: (next: import('./card-rules.js').TipSettings) => void }} props
 * `price` and `floor` in the currency's minor units (price NaN while the field is empty or is no
 * amount); no currency: the tip service's pricing is not set up
 */
export function TipPriceSection({ on, price, tts, floor, currency, invalid, onChange }) {
  const t = useTranslate();
  const settings = useSettings();
  const locale = settings?.language;
  const [unreadable, setUnreadable] = useState(false);
  const errorId = useId();
  if (!currency) return <p className="muted">{t('tips.connectPricing')}</p>;
  const bad = invalid || (on && unreadable);
  return (
    <div className="stack">
      <div className="editor-inline editor-inline--tip">
        <Toggle label={t('editor.sellForTips')} checked={on} onChange={(v) => onChange({ on: v, price, tts })} />
        {on && (
          <>
            <span className="row">
              <MoneyInput
                className={`input${bad ? ' is-invalid' : ''}`}
                label={t('editor.tipPrice')}
                invalid={bad}
                describedBy={bad ? errorId : undefined}
                value={price}
                currency={currency}
                locale={locale}
                onChange={(minor, notAmount) => {
                  setUnreadable(notAmount);
                  onChange({ on, price: minor, tts });
                }}
              />
              <span className="small muted">{currency}</span>
            </span>
            <span title={t('tips.fx.ttsHint')}>
              <Toggle label={t('viewers.voice')} checked={tts} onChange={(v) => onChange({ on, price, tts: v })} />
            </span>
          </>
        )}
      </div>
      {bad && (
        <p id={errorId} className="field-hint editor-error">
          {unreadable
            ? t('tips.priceUnreadable', { example: amountExample(currency, locale) })
            : t('tips.priceTooLow', { amount: formatMoney(floor, currency, locale) })}
        </p>
      )}
    </div>
  );
}
