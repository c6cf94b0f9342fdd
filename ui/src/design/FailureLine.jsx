// @ts-check
// A failure told in the app's own words, with what the other side said behind "Details".
import { useTranslate } from '../i18n/index.js';
import { Icon } from './Icon.jsx';
import './fields.css';

/**
 * @param {{ text: string, detail?: string, className?: string, role?: 'status' | 'alert', icon?: string, children?: import('react').ReactNode }} props
 * `children`: what the streamer can do about it (a retry button).
 */
export function FailureLine({ text, detail, className = 'muted', role = 'status', icon, children }) {
  const t = useTranslate();
  return (
    <div className={`failure-line ${className}`} role={role}>
      {icon && <Icon name={icon} />}
      <span className="failure-line__text">{text}</span>
      {detail && detail !== text && (
        <details className="failure-line__detail">
          <summary>{t('common.details')}</summary>
          <span className="small mono">{detail}</span>
        </details>
      )}
      {children}
    </div>
  );
}
