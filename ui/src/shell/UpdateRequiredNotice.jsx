import { useEffect } from 'react';
import { openExternal, track } from '../app/bridge.js';
import { SITE_BASE, isLinux, isMac, useTranslate } from '../i18n/index.js';
import { Button } from '../design/Button.jsx';

// Sent once per page, however often the banner comes back.
let viewedSent = false;

export const downloadPlatform = (linux = isLinux, mac = isMac) => (linux ? 'linux' : mac ? 'mac' : 'windows');

export function UpdateRequiredNotice() {
  const t = useTranslate();
  useEffect(() => {
    if (viewedSent) return;
    viewedSent = true;
    track('update.required.viewed', {});
  }, []);
  const download = () => openExternal(`${SITE_BASE}/download/${downloadPlatform()}`).catch(() => {});
  return (
    <section className="topbar-banner topbar-banner--bad" role="alert">
      <strong className="grow">{t('release.banner')}</strong>
      <Button size="sm" onClick={download}>
        {t('tips.update.download')}
      </Button>
    </section>
  );
}
