// @ts-check
import { QuestionDialog } from '../design/QuestionDialog.jsx';
import { useTranslate } from '../i18n/index.js';

/** @param {{ message: string, onAnswer: (yes: boolean) => void }} props */
export function ConfirmDialog({ message, onAnswer }) {
  const t = useTranslate();
  return <QuestionDialog title={message} text={message} yesLabel={t('editor.yes')} onAnswer={onAnswer} />;
}
