import { Modal } from '../design/Modal.jsx';
import { useTranslate } from '../i18n/index.js';

export function ConfirmDialog({ message, onAnswer }) {
  const t = useTranslate();
  return (
    <Modal
      title={message}
      onClose={() => onAnswer(false)}
      footer={
        <>
          <button type="button" className="btn btn--ghost" onClick={() => onAnswer(false)}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn btn--pink" onClick={() => onAnswer(true)}>
            {t('editor.yes')}
          </button>
        </>
      }
    >
      <p>{message}</p>
    </Modal>
  );
}
