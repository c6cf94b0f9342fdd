// @ts-check
import { QuestionDialog } from '../design/QuestionDialog.jsx';
import { useTranslate } from '../i18n/index.js';

// Asked before deleting cards that are on the tip menu.
/** @param {{ n: number, onAnswer: (yes: boolean) => void }} props */
export function MenuRemovalDialog({ n, onAnswer }) {
  const t = useTranslate();
  const text = n === 1 ? t('delete.menuTextOne') : t('delete.menuText', { n });
  return <QuestionDialog title={t('delete.menuTitle')} text={text} yesLabel={t('common.delete')} onAnswer={onAnswer} />;
}
