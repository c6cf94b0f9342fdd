// @ts-check
import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { useActions, useActivity, useSettings, useStatus } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { api } from '../app/bridge.js';
import { useBusyAction } from '../app/busy.js';
import { clock } from '../shared/clock.js';
import { Button } from '../design/Button.jsx';
import { Icon } from '../design/Icon.jsx';
import { StatusDot } from '../design/StatusDot.jsx';
import { BusyText } from '../design/KeptWords.jsx';
import { usePopover } from '../design/popover.js';
import { PILL_CLOCK_MS, pillState, statusProblems } from './status-problems.js';

/** @param {{ onShowStream: () => void }} props */
export function StatusPill({ onShowStream }) {
  const status = useStatus();
  const settings = useSettings();
  const activity = useActivity();
  const t = useTranslate();
  const { openOnboarding } = useActions();
  const [now, setNow] = useState(() => clock.now());
  const [open, setOpen] = useState(false);
  const updating = useBusyAction();
  const ref = useRef(/** @type {HTMLDivElement | null} */ (null));
  const trigger = useRef(/** @type {HTMLButtonElement | null} */ (null));
  const popId = useId();

  useEffect(() => {
    const id = clock.setInterval(() => setNow(clock.now()), PILL_CLOCK_MS);
    return () => clock.clearInterval(id);
  }, []);

  usePopover({ open, onClose: () => setOpen(false), root: ref, trigger });

  const problems = useMemo(
    () => statusProblems({ status, settings, activity, now, t }),
    [status, settings, activity, now, t],
  );
  const pill = pillState(status, problems, t);

  const run = (/** @type {import('./status-problems.js').Problem} */ p) => {
    if (p.id !== 'update') setOpen(false);
    if (p.id === 'overlay' || p.id === 'missed') openOnboarding();
    else if (p.id === 'audio' || p.id === 'device') api.openSettings('sound').catch(() => {});
    else if (p.id === 'obs') onShowStream();
    else if (p.id === 'update') updating.run(() => api.installUpdate());
  };

  const classes = ['statuspill__btn', pill.ok ? 'statuspill__btn--ok' : 'statuspill__btn--bad'];
  if (pill.note) classes.push('statuspill__btn--note');
  return (
    <div className="statuspill" ref={ref}>
      <button
        ref={trigger}
        type="button"
        className={classes.join(' ')}
        aria-expanded={open}
        aria-controls={popId}
        title={pill.onStream ? undefined : t('shell.notOnStreamHint')}
        onClick={() => setOpen((v) => !v)}
      >
        <StatusDot state={pill.ok ? 'connected' : 'error'} />
        <span>{pill.text}</span>
      </button>
      {open && (
        <div className="statuspill__pop" id={popId} role="dialog" aria-label={t('status.problems')}>
          {!problems.length ? (
            <p className="statuspill__row">
              <Icon name="check" />
              {t('status.allGood')}
            </p>
          ) : (
            problems.map((p) => (
              <div
                key={p.id}
                className={`statuspill__row${p.tone === 'info' ? ' statuspill__row--info' : ''}`}
                data-problem={p.id}
              >
                <Icon name={p.tone === 'info' ? 'sparkle' : 'warning'} />
                <span className="grow">{p.text}</span>
                <Button size="sm" disabled={p.id === 'update' && updating.busy} onClick={() => run(p)}>
                  <BusyText
                    busy={p.id === 'update' && updating.busy}
                    idle={p.action}
                    working={t('shell.updateInstalling')}
                  />
                </Button>
              </div>
            ))
          )}
          <button
            type="button"
            className="link-btn statuspill__setup"
            onClick={() => {
              setOpen(false);
              openOnboarding();
            }}
          >
            <Icon name="gear" />
            {t('status.runSetup')}
          </button>
        </div>
      )}
    </div>
  );
}
