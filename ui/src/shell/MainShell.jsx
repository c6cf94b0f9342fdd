// @ts-check
// The main window: sidebar with the views, top bar with the status pill, pause and STOP, and the
// current view below. Also the taskbar badge of held tips and the settings shortcut. The views
// come from the window's root (`MainViews`).
import { memo, useCallback, useEffect, useState } from 'react';
import { useActions, useLive, useSettings, useStatusOf, useView } from '../app/provider.jsx';
import { api, setBadgeCount } from '../app/bridge.js';
import { Icon } from '../design/Icon.jsx';
import { isEditableTarget } from '../shared/dom.js';
import { StatusPill } from './StatusPill.jsx';
import { PauseButton, StopButton } from './TopbarButtons.jsx';
import { MovedAsideNotice } from './MovedAsideNotice.jsx';
import { UpdateRequiredNotice } from './UpdateRequiredNotice.jsx';
import { isMac, useTranslate } from '../i18n/index.js';
import { quitsApp } from './quit-key.js';

/**
 * One view of the main window.
 * @typedef {{ tab?: string, setTab: (tab: string) => void, onOpenSettings: () => void }} ViewProps
 * @typedef {object} MainView
 * @property {string} id
 * @property {string} label the translation key of its name
 * @property {string} icon
 * @property {string} badge
 * @property {import('react').ComponentType<ViewProps>} View
 * @property {boolean} [blockable] hidden behind the update notice while this version may not go online
 * @property {string} [tab] the view's first tab
 */

/**
 * @param {Pick<import('../app/records.js').LiveStatus, 'held'> | null} live
 * @param {Pick<import('../app/records.js').Settings, 'tipsEnabled'> | null} settings
 */
export const heldCount = (live, settings) => (settings?.tipsEnabled ? (live?.held?.length ?? 0) : 0);

function BrandMark() {
  return (
    <span className="brand-mark" aria-hidden="true">
      <svg
        viewBox="0 0 24 24"
        fill="none"
        stroke="var(--ink)"
        strokeWidth="2.4"
        strokeLinecap="round"
        strokeLinejoin="round"
      >
        <path d="M6 16.5h12l-1.6-2.4V10a4.4 4.4 0 0 0-8.8 0v4.1z" fill="var(--card)" />
        <path d="M10.5 19a1.6 1.6 0 0 0 3 0" />
      </svg>
    </span>
  );
}

function Blocked() {
  const t = useTranslate();
  return (
    <div className="panel view-blocked">
      <Icon name="sparkle" badge="yellow" size="3rem" />
      <p>{t('status.onlineBlocked')}</p>
    </div>
  );
}

const openSettings = () => api.openSettings().catch(() => {});

// Memoized: the shell redraws for every status change, the view only for its own data.
const CurrentView = memo(function CurrentView(
  /** @type {{ entry: MainView | undefined, blocked: boolean, tab: string | undefined, setTab: ViewProps['setTab'] }} */ {
    entry,
    blocked,
    tab,
    setTab,
  },
) {
  if (!entry) return null;
  if (blocked && entry.blockable) return <Blocked />;
  const { View } = entry;
  return <View tab={tab} setTab={setTab} onOpenSettings={openSettings} />;
});

const upgradeOf = (/** @type {import('../app/records.js').Status | null} */ status) => Boolean(status?.upgradeRequired);

/** @param {{ views: MainView[] }} props */
export function MainShell({ views }) {
  const t = useTranslate();
  const view = useView();
  const { go, openFeedback } = useActions();
  const settings = useSettings();
  const upgradeRequired = useStatusOf(upgradeOf);
  const { live } = useLive();
  const [tabs, setTabs] = useState(() => Object.fromEntries(views.filter((v) => v.tab).map((v) => [v.id, v.tab])));
  const setTab = useCallback((/** @type {string} */ tab) => setTabs((all) => ({ ...all, [view]: tab })), [view]);
  const held = heldCount(live, settings);
  const blocked = Boolean(upgradeRequired || live?.upgradeRequired);

  useEffect(() => {
    setBadgeCount(held).catch(() => {});
  }, [held]);

  // Ctrl+, opens the settings window, except while typing; Ctrl+Q quits.
  useEffect(() => {
    if (isMac) return undefined;
    const onKey = (/** @type {KeyboardEvent} */ e) => {
      if (quitsApp(e)) {
        e.preventDefault();
        api.quitApp().catch(() => {});
        return;
      }
      if (!e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
      if (e.key !== ',' || isEditableTarget(e.target)) return;
      e.preventDefault();
      api.openSettings().catch(() => {});
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div className="shell">
      <nav className="sidebar" aria-label="Quibbet">
        <div className="brand">
          <BrandMark />
          <div>
            <div className="brand-name">Quibbet</div>
            <div className="brand-sub">{t('shell.tagline')}</div>
          </div>
        </div>
        {views.map((v) => {
          const isBlocked = blocked && v.blockable;
          return (
            <button
              key={v.id}
              type="button"
              className="nav-btn"
              aria-current={view === v.id ? 'page' : undefined}
              aria-disabled={isBlocked || undefined}
              title={isBlocked ? t('release.banner') : undefined}
              onClick={() => go(v.id)}
            >
              <Icon name={v.icon} badge={v.badge} size="1.8rem" />
              <span className="grow">{t(v.label)}</span>
              {v.id === 'stream' && held > 0 && (
                <span className="nav-count" aria-label={t('shell.held', { n: held })}>
                  {held}
                </span>
              )}
            </button>
          );
        })}
        <div className="sidebar-foot">
          <button type="button" className="nav-btn nav-btn--foot" onClick={() => openFeedback()}>
            <Icon name="chat" />
            {t('feedback.open')}
          </button>
          <button type="button" className="nav-btn nav-btn--foot" onClick={openSettings}>
            <Icon name="gear" />
            {t('nav.settings')}
          </button>
        </div>
      </nav>
      <main className="main">
        <header className="topbar">
          <div className="topbar-row">
            <StatusPill onShowStream={() => go('stream')} />
            <h1 className="topbar-title">{t(`nav.${view}`)}</h1>
            {settings?.safeMode && (
              <span className="chip chip--ok">
                <Icon name="shield" />
                {t('shell.safe')}
              </span>
            )}
            <span className="grow" />
            <PauseButton />
            <StopButton />
          </div>
          {blocked && <UpdateRequiredNotice />}
          <MovedAsideNotice />
        </header>
        <div className="view" key={view}>
          <CurrentView entry={views.find((v) => v.id === view)} blocked={blocked} tab={tabs[view]} setTab={setTab} />
        </div>
      </main>
    </div>
  );
}
