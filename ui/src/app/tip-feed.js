// @ts-check
import { useCallback, useEffect, useRef, useState } from 'react';
import * as bridge from './bridge.js';
import { unlistenLater } from './bridge.js';
import { clock } from '../shared/clock.js';
import { formatMoney } from '../shared/money.js';

/** @typedef {import('./context-value.js').AppActions} AppActions */

export const TIP_FEED_KEPT = 100;

/**
 * The tips received while the window lives, newest first; each told as a toast unless the tips
 * screen is open and in front. Re-subscribed with each language so the toast speaks it.
 * @param {{ t: import('../i18n/translate.js').Translator, language: string, notify: AppActions['notify'] }} deps
 */
export function useTipFeed({ t, language, notify }) {
  const [tipFeed, setTipFeed] = useState(/** @type {import('./context-value.js').TipFeedEntry[]} */ ([]));
  const tipsViewOpen = useRef(false);
  /** @type {AppActions['setTipsViewOpen']} */
  const setTipsViewOpen = useCallback((open) => {
    tipsViewOpen.current = Boolean(open);
  }, []);
  useEffect(() => {
    const sub = bridge.onTipAlert((alert) => {
      if (!alert) return;
      setTipFeed((list) =>
        [{ seq: alert.seq, tip: alert.tip, at: clock.now() }, ...list.filter((e) => e.seq !== alert.seq)].slice(
          0,
          TIP_FEED_KEPT,
        ),
      );
      if (tipsViewOpen.current && document.hasFocus()) return;
      const tip = alert.tip || /** @type {Partial<import('./records.js').Tip>} */ ({});
      notify(
        t('tips.toast', {
          name: tip.name || t('tips.anonymous'),
          amount: formatMoney(tip.amount, tip.currency, language),
        }),
        'ok',
      );
    });
    return () => unlistenLater(sub);
  }, [language, t, notify]);
  return { tipFeed, setTipsViewOpen };
}
