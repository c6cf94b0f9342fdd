import { useTranslate } from '../i18n/index.js';

// The polite live region in the corner: the toasts, oldest first.
export function ToastStack({ toasts, onDismiss, before }) {
  const t = useTranslate();
  return (
    <div className="toasts" role="status" aria-live="polite" aria-label={t('common.notifications')}>
      {before}
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast toast--${toast.tone}${toast.action ? ' toast--action' : ''}`}>
          <span>{toast.text}</span>
          {toast.action && (
            <button
              type="button"
              className="btn btn--sm"
              onClick={() => {
                onDismiss(toast.id);
                toast.action.run();
              }}
            >
              {toast.action.label}
            </button>
          )}
        </div>
      ))}
    </div>
  );
}
