// The polite live region in the corner: the toasts, oldest first.
export function ToastStack({ toasts, onDismiss, before }) {
  return (
    <div className="toasts" role="status" aria-live="polite">
      {before}
      {toasts.map((toast) => (
        <div key={toast.id} className={`toast toast--${toast.tone}${toast.action ? ' toast--action' : ''}`}>
          <span className="toast__text">{toast.text}</span>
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
