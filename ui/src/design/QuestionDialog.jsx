// @ts-check
import { Button } from './Button.jsx';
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
          <Button variant="ghost" onClick={() => onAnswer(false)}>
            {t('common.cancel')}
          </Button>
          <Button variant="pink" onClick={() => onAnswer(true)}>
            {yesLabel}
          </Button>
        </>
      }
    >
      <p>{text}</p>
    </Modal>
  );
}
