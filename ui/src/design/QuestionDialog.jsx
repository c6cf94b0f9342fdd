// @ts-check
import { Modal } from './Modal.jsx';
import { useTranslate } from '../i18n/index.js';

// A yes/no question: Cancel, closing or Escape answer no; the pink button answers yes.
/** @param {{ title: import('react').ReactNode, text: import('react').ReactNode, yesLabel: import('react').ReactNode, onAnswer: (yes: boolean) => void }} props */
export function QuestionDialog({ title, text, yesLabel, onAnswer }) {
  const t = useTranslate();
  return (
    <Modal
      title={title}
      onClose={() => onAnswer(false)}
      footer={
        <>
          <button type="button" className="btn btn--ghost" onClick={() => onAnswer(false)}>
            {t('common.cancel')}
          </button>
          <button type="button" className="btn btn--pink" onClick={() => onAnswer(true)}>
            {yesLabel}
          </button>
        </>
      }
    >
      <p>{text}</p>
    </Modal>
  );
}
