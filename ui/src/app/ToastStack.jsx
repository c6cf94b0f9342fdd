// @ts-check
import { useTranslate } from '../i18n/index.js';

// The polite live region in the corner: the toasts, oldest first.
/** @param {{ toasts: import('./context-value.js').Toast[], onDismiss: (id: number) => void, before?: import('react').ReactNode }} props */
export function ToastStack({ toasts, onDismiss, before }) {
  const t = useTranslate();
  return (
    <div className="toasts" role="status" aria-live="polite" aria-label={t('common.notifications')}>
      {before}
      {toasts.map(({ id, tone, text, action }) => (
        <div key={id} className={`toast toast--${tone}${action ? ' toast--action' : ''}`}>
          <span>{text}</span>
          {action && (
            <button
              type="button"
              className="btn btn--sm"
              onClick={() => {
                onDismiss(id);
                action.run();
              }}
            >
              {action.label}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
