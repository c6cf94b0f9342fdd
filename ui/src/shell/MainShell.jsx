import { useApp } from '../app/provider.jsx';
import { Icon } from '../design/Icon.jsx';
import { ViewPlaceholder } from '../views/placeholders.jsx';

export const MainViews = [
  { id: 'memes', label: 'nav.memes', icon: 'library', badge: 'yellow' },
  { id: 'add', label: 'nav.add', icon: 'search', badge: 'sky' },
  { id: 'stream', label: 'nav.stream', icon: 'tv', badge: 'pink' },
  { id: 'viewers', label: 'nav.viewers', icon: 'gem', badge: 'violet' },
];

export function MainShell() {
  const { t, view, go } = useApp();
  return (
    <div className="shell">
      <nav className="sidebar">
        <div className="brand">
          <span className="brand-name">Quibbet</span>
        </div>
        {MainViews.map((v) => (
          <button key={v.id} type="button" className="nav-btn" aria-current={view === v.id ? 'page' : undefined} onClick={() => go(v.id)}>
            <Icon name={v.icon} badge={v.badge} />
            {t(v.label)}
          </button>
        ))}
      </nav>
      <main className="main">
        <div className="view">
          <ViewPlaceholder titleKey={`nav.${view}`} />
        </div>
      </main>
    </div>
  );
}
