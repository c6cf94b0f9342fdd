// @ts-check
// The question a decline of the kept cards asks first, in the notice and the settings window alike.
import { Button } from '../design/Button.jsx';
import { useInlineConfirm } from '../design/inline-confirm.js';
import { Confirms } from '../i18n/confirms.js';
import { useTranslate } from '../i18n/index.js';

/** @param {{ busy: boolean, decline: () => void, asking: boolean, confirmDecline: () => void, cancelDecline: () => void }} props */
export function DeclineKept({ busy, decline, asking, confirmDecline, cancelDecline }) {
  const t = useTranslate();
  const { ask, safe, onKeyDown } = useInlineConfirm(asking, cancelDecline, busy);
  if (!asking)
    return (
      <Button ref={ask} size="sm" disabled={busy} onClick={decline}>
        {t(Confirms.keptMemes.action)}
      </Button>
    );
  return (
    <span role="alertdialog" aria-label={t(Confirms.keptMemes.action)} onKeyDown={onKeyDown}>
      {t(Confirms.keptMemes.ask)}{' '}
      <Button size="sm" busy={busy} onClick={confirmDecline}>
        {t(Confirms.keptMemes.yes)}
      </Button>{' '}
      <Button ref={safe} size="sm" disabled={busy} onClick={cancelDecline}>
        {t('shell.movedAside.declineCancel')}
      </Button>
    </span>
  );
}
