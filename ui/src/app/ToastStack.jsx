// @ts-check
// The polite live region in the corner: the toasts, oldest first.
/** @param {{ toasts: import('./context-value.js').Toast[], onDismiss: (id: number) => void, before?: import('react').ReactNode }} props */
export function ToastStack({ toasts, onDismiss, before }) {
  return (
    <div className="toasts" role="status" aria-live="polite">
      {before}
      {toasts.map(({ id, tone, text, action }) => (
        <div key={id} className={`toast toast--${tone}${action ? ' toast--action' : ''}`}>
          <span className="toast__text">{text}</span>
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
