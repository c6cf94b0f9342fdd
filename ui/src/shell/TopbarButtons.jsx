// @ts-check
import { useEffect, useRef, useState } from 'react';
import { useActions, useSettings, useStatusOf } from '../app/provider.jsx';
import { api } from '../app/bridge.js';
import { clock } from '../shared/clock.js';
import { Icon } from '../design/Icon.jsx';
import { formatHotkey, useTranslate } from '../i18n/index.js';
import { failureText } from '../shared/api-error.js';
import { useResetOn } from '../shared/hooks.js';

export const STOP_GUARD_MS = 300;
// STOP shows and hides this long after the play that changes it. The web view draws each frame's
// changes into one buffer spanning all of them, so STOP in the top bar and the played card far
// below it drawn together cost more than each drawn alone; the card draws first and STOP in the
// next frame. Longer than a frame, so the two land in frames of their own (a page too busy to
// draw between them only loses the saving); too short for an eye to see.
export const STOP_LAG_MS = 20;

/** @param {string} text @param {string | null | undefined} hotkey */
const withHotkey = (text, hotkey) => (hotkey ? `${text} (${formatHotkey(hotkey)})` : text);

/** @typedef {import('../app/records.js').Status} Status */
/**
 * `value`, STOP_LAG_MS after it changes; as it is while `lag` is false (no status yet: a window
 * opened during a play shows STOP at once).
 * @param {boolean} value @param {boolean} lag
 */
function useLagging(value, lag) {
  const [shown, setShown] = useState(value);
  useResetOn(lag, () => setShown(value));
  useEffect(() => {
    if (!lag || shown === value) return undefined;
    const id = clock.setTimeout(() => setShown(value), STOP_LAG_MS);
    return () => clock.clearTimeout(id);
  }, [value, shown, lag]);
  return lag ? shown : value;
}
// Each button reads only what it shows, so a play redraws the stop button and not the pause one.
const pausedOf = (/** @type {Status | null} */ s) => Boolean(s?.paused);
const queueOf = (/** @type {Status | null} */ s) => ({
  known: Boolean(s),
  queue: s?.queueLen ?? 0,
  playing: (s?.playing?.length ?? 0) > 0,
});

export function PauseButton() {
  const paused = useStatusOf(pausedOf);
  const settings = useSettings();
  const t = useTranslate();
  const { notify } = useActions();
  const toggle = () => api.setPaused(!paused).catch((failure) => notify(failureText(failure), 'error'));
  return (
    <button
      type="button"
      className={`btn btn--sm pause-btn${paused ? ' btn--yellow is-on' : ''}`}
      aria-pressed={paused}
      title={withHotkey(t('shell.pauseHint'), settings?.pauseHotkey)}
      onClick={toggle}
    >
      <Icon name={paused ? 'play' : 'pause'} />
      {paused ? t('shell.paused') : t('shell.pause')}
    </button>
  );
}

export function StopButton() {
  const { known, queue, playing } = useStatusOf(queueOf);
  const settings = useSettings();
  const t = useTranslate();
  const { notify, stopAll } = useActions();
  const [pressed, setPressed] = useState(false);
  const timer = useRef(/** @type {import('../shared/clock.js').TimerId | undefined} */ (undefined));
  useEffect(() => () => clock.clearTimeout(timer.current), []);
  const busy = useLagging(playing || queue > 0, known);
  const click = async () => {
    if (pressed) return;
    setPressed(true);
    timer.current = clock.setTimeout(() => setPressed(false), STOP_GUARD_MS);
    await stopAll();
    notify(t('shell.stopped'), 'ok');
  };
  const classes = ['stop-btn'];
  // While nothing plays it keeps its place, unseen, rather than leaving the page: the buttons
  // beside it do not move when a play starts (nor a click meant for Pause land on STOP), the
  // window repaints the button alone, and its icon is not put into the page again, which would
  // keep the web view's frame clock ticking for a third of a second.
  if (!busy && !pressed) classes.push('is-idle');
  if (pressed) classes.push('is-pressed');
  return (
    <button
      type="button"
      className={classes.join(' ')}
      aria-disabled={pressed || undefined}
      title={withHotkey(t('shell.stopAllHint'), settings?.panicHotkey)}
      onClick={click}
    >
      <Icon name="stop" />
      {t('shell.stopAll')}
      {queue > 0 && (
        <span className="stop-count" title={t('shell.queue', { n: queue })}>
          +{queue}
        </span>
      )}
    </button>
  );
}
