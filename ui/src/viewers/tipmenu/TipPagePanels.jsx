// The public tip page (link name, display name, link and chat reply) and the tip widgets (goal
// and the browser-source addresses).
import { useState } from 'react';
import { useActions, useSettings } from '../../app/provider.jsx';
import { api, openExternal } from '../../app/bridge.js';
import { useCommand } from '../../app/commands.js';
import { reads } from '../../app/reads.js';
import { useBusyAction } from '../../app/busy.js';
import { Button } from '../../design/Button.jsx';
import { Icon } from '../../design/Icon.jsx';
import { Field } from '../../design/FormControls.jsx';
import { BusyText } from '../../design/KeptWords.jsx';
import { SlugPattern, tipPageUrl, useTranslate } from '../../i18n/index.js';
import { formatMoney } from '../../shared/money.js';
import { MoneyInput } from '../../design/MoneyInput.jsx';
import { apiErrorText, toApiError } from '../../shared/api-error.js';
import { clock } from '../../shared/clock.js';
import { useResetOn } from '../../shared/hooks.js';
import { notifyFailure } from '../../app/service-failures.js';

/** @typedef {import('../../app/records.js').StreamerRecord} StreamerRecord */
/** @typedef {{ streamer: StreamerRecord, currency: string }} PanelProps */

/** @type {Record<string, string | undefined>} */
const SLUG_ERRORS = { slug_taken: 'tips.slugTaken', bad_slug: 'tips.slugBad', rename_limit: 'tips.slugRenameLimit' };
const chars = (/** @type {string} */ s) => Array.from(s);

function useCopy() {
  const t = useTranslate();
  const { notify } = useActions();
  /** @param {string} text @param {string} done the key of the toast once copied */
  return async (text, done) => {
    try {
      await navigator.clipboard.writeText(text);
      notify(t(done), 'ok');
    } catch {
      notify(t('common.error', { msg: t('common.copy') }), 'error');
    }
  };
}

/** @param {PanelProps} props */
export function TipPageProfile({ streamer, currency }) {
  const t = useTranslate();
  const settings = useSettings();
  const { setStreamer, notify } = useActions();
  const savedSlug = streamer?.slug || '';
  const savedName = streamer?.displayName || '';
  const [slug, setSlug] = useState(savedSlug);
  const [name, setName] = useState(savedName);
  const [slugError, setSlugError] = useState('');
  const { busy: saving, run } = useBusyAction({
    onError: (failure) => {
      const e = toApiError(failure);
      const key = SLUG_ERRORS[e.code];
      if (key) setSlugError(t(key));
      else notifyFailure(notify, t, failure);
    },
  });
  const copy = useCopy();
  useResetOn(`${savedSlug}\u0000${savedName}`, () => {
    setSlug(savedSlug);
    setName(savedName);
    setSlugError('');
  });

  const breaks = slug !== '' && !SlugPattern.test(slug);
  let hint = t('tips.slugHint');
  if (slugError) hint = slugError;
  else if (breaks) hint = t('tips.slugRule');
  else if (savedSlug && slug !== savedSlug) hint = t('tips.slugOldKept');
  const unchanged = slug === savedSlug && name.trim() === savedName;

  const save = () =>
    run(async () => {
      setSlugError('');
      setStreamer(await api.streamerSaveProfile({ slug, displayName: name.trim() }));
      notify(t('tips.saved'), 'ok');
    });

  const url = savedSlug ? tipPageUrl(savedSlug) : '';
  const reply =
    streamer?.fromPrice == null
      ? url
      : t('tips.share.chat', { link: url, amount: formatMoney(streamer.fromPrice, currency, settings?.language) });

  return (
    <section className="panel" aria-label={t('tips.pageTitle')}>
      <h3 className="panel-title">{t('tips.pageTitle')}</h3>
      <Field label={t('tips.slug')} hint={hint}>
        <input
          className="input mono"
          maxLength={25}
          spellCheck={false}
          aria-invalid={breaks || Boolean(slugError) || undefined}
          value={slug}
          onChange={(e) => {
            setSlug(e.target.value.toLowerCase());
            setSlugError('');
          }}
        />
      </Field>
      <Field label={t('tips.displayName')}>
        <input className="input" maxLength={40} value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Button variant="yellow" disabled={saving || breaks || unchanged} onClick={save}>
        <BusyText busy={saving} idle={t('tips.save')} working={t('tips.saving')} />
      </Button>
      {savedSlug && (
        <>
          <div className="row">
            <code className="code grow">{url}</code>
            <Button size="sm" onClick={() => copy(url, 'tips.copied')}>
              {t('tips.copy')}
            </Button>
            <Button size="sm" onClick={() => openExternal(url).catch(() => {})}>
              <Icon name="external" /> {t('tips.open')}
            </Button>
          </div>
          <p className="muted small" title={t('tips.share.chatHint')}>
            {t('tips.share.chatTitle')}
          </p>
          <div className="row">
            <code className="code grow">{reply}</code>
            <Button size="sm" onClick={() => copy(reply, 'tips.share.textCopied')}>
              {t('tips.copy')}
            </Button>
          </div>
        </>
      )}
    </section>
  );
}

/** @param {string} title @param {number} target minor units @param {string} currency */
export function goalValid(title, target, currency) {
  const n = chars(title.trim()).length;
  return Boolean(currency) && n >= 1 && n <= 40 && target > 0 && Number.isSafeInteger(target);
}

/** @param {string} address @param {string | null | undefined} language */
export function withLang(address, language) {
  const url = new URL(address);
  url.searchParams.set('lang', language || 'en');
  return url.toString();
}

/** @param {PanelProps} props */
export function TipWidgetsPanel({ streamer, currency }) {
  const t = useTranslate();
  const settings = useSettings();
  const { setStreamer, notify, guard } = useActions();
  const goal = streamer?.settings?.widgets?.goal || null;
  const [title, setTitle] = useState(goal?.title ?? '');
  const locale = settings?.language;
  // What is typed, in minor units: NaN while empty or no amount (`unreadable` tells which).
  const [target, setTarget] = useState(() => ({ minor: goal ? goal.target : NaN, unreadable: false }));
  const { busy: saving, run } = useBusyAction({
    onError: (failure) => notifyFailure(notify, t, failure),
  });
  // The addresses follow the overlay server, which the settings can move.
  const widgetUrls = useCommand(reads.widgetUrls);
  const urls = widgetUrls.data ?? null;
  const urlError = widgetUrls.error == null ? '' : apiErrorText(widgetUrls.error);
  // Follows the goal's fields, so an unrelated update of the account does not reset what is typed.
  useResetOn(JSON.stringify([currency, goal?.title, goal?.target, goal?.since]), () => {
    setTitle(goal?.title ?? '');
    setTarget({ minor: goal ? goal.target : NaN, unreadable: false });
  });

  const minor = target.unreadable ? NaN : Number.isNaN(target.minor) ? 0 : target.minor;
  const valid = goalValid(title, minor, currency);
  const unchanged = title.trim() === (goal?.title ?? '') && minor === (goal?.target ?? 0);

  const save = (/** @type {boolean} */ reset) => {
    if (!valid) return undefined;
    const since = reset || !goal ? Math.floor(clock.now() / 1000) : goal.since;
    return run(async () => {
      setStreamer(
        await api.streamerSaveProfile({
          settings: { widgets: { goal: { title: title.trim(), target: minor, since } } },
        }),
      );
      notify(t('tips.saved'), 'ok');
      await guard(() => api.liveWidgetsRefresh());
    });
  };

  const copyWidget = (/** @type {'goal' | 'top' | 'recent'} */ which) =>
    guard(async () => {
      if (!urls) return;
      await navigator.clipboard.writeText(withLang(urls[which], settings?.language));
      notify(t('tips.copied'), 'ok');
    });

  return (
    <section className="panel" aria-label={t('tips.widgets.title')}>
      <h3 className="panel-title">{t('tips.widgets.title')}</h3>
      <p className="muted">{t('tips.widgets.hint')}</p>
      <Field label={t('tips.widgets.goalTitle')}>
        <input
          className="input"
          maxLength={40}
          disabled={saving}
          value={title}
          onChange={(e) => setTitle(e.target.value)}
        />
      </Field>
      <Field label={t('tips.widgets.target', { currency })} hint={currency ? undefined : t('tips.connectPricing')}>
        <MoneyInput
          label={t('tips.widgets.target', { currency })}
          disabled={saving || !currency}
          value={target.minor}
          currency={currency}
          locale={locale}
          onChange={(typed, unreadable) => setTarget({ minor: typed, unreadable })}
        />
      </Field>
      <div className="row">
        <Button variant="yellow" disabled={saving || !valid || unchanged} onClick={() => save(false)}>
          <BusyText busy={saving} idle={t('tips.save')} working={t('tips.saving')} />
        </Button>
        {goal && (
          <Button variant="ghost" size="sm" disabled={saving || !valid} onClick={() => save(true)}>
            {t('tips.widgets.reset')}
          </Button>
        )}
      </div>
      <ul>
        {
          /** @type {const} */ (['goal', 'top', 'recent']).map((w) => (
            <li key={w} className="row">
              <span className="grow">{t(`tips.widgets.${w}`)}</span>
              <Button
                size="sm"
                disabled={!urls}
                aria-label={`${t('tips.copy')}: ${t(`tips.widgets.${w}`)}`}
                onClick={() => copyWidget(w)}
              >
                {t('tips.copy')}
              </Button>
            </li>
          ))
        }
      </ul>
      {urlError && (
        <div className="form-error" role="alert">
          <span className="grow">
            {t('common.error', { msg: urlError === 'err.overlayNotReady' ? t('connections.obs.noServer') : urlError })}
          </span>
          <Button size="sm" onClick={widgetUrls.reload}>
            {t('stream.retry')}
          </Button>
        </div>
      )}
    </section>
  );
}
