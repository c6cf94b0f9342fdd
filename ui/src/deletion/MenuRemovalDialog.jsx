import { Modal } from '../design/Modal.jsx';
import { useTranslate } from '../i18n/index.js';

// Asked before deleting cards that are on the tip menu; closing it answers no.
export function MenuRemovalDialog({ n, onAnswer }) {
  const t = useTranslate();
  return (
    <Modal
      title={t('delete.menuTitle')}
      onClose={() => onAnswer(false)}
      footer={
        <>
          <button type="button" className="btn btn--ghost" onClick={() => onAnswer(false)}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn btn--pink" onClick={() => onAnswer(true)}>
            {t('common.delete')}
          </button>
        </>
      }
    >
      <p>{n === 1 ? t('delete.menuTextOne') : t('delete.menuText', { n })}</p>
    </Modal>
  );
}
