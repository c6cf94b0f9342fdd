// Screens that are not built yet: each shows its title so the shell's routing is visible.
import { useApp } from '../app/provider.jsx';
import { CardEditor } from '../editor/CardEditor.jsx';
import { Onboarding } from '../onboarding/Onboarding.jsx';
import { FeedbackDialog } from '../feedback/Feedback.jsx';

export function ViewPlaceholder({ titleKey }) {
  const { t } = useApp();
  return (
    <section className="panel view-placeholder" aria-label={t(titleKey)}>
      <h2 className="panel-title">{t(titleKey)}</h2>
    </section>
  );
}

export function OnboardingSlot() {
  const { closeOnboarding } = useApp();
  return <Onboarding onClose={closeOnboarding} />;
}

// A draft with another context or error text starts a fresh dialog.
export function FeedbackSlot({ draft }) {
  const { closeFeedback } = useApp();
  return <FeedbackDialog key={`${draft.context}|${draft.errorText ?? ''}`} draft={draft} onClose={closeFeedback} />;
}

// Screens that open the card editor through this slot get the editor itself.
export function CardEditorSlot({ item, onClose }) {
  return <CardEditor item={item} onClose={onClose} />;
}
