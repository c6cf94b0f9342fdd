// Screens that are not built yet: each shows its title so the shell's routing is visible.
import { useApp } from '../app/provider.jsx';
import { Modal } from '../design/Modal.jsx';
import { LanguagePicker } from '../shell/LanguagePicker.jsx';

export function ViewPlaceholder({ titleKey }) {
  const { t } = useApp();
  return (
    <section className="panel view-placeholder" aria-label={t(titleKey)}>
      <h2 className="panel-title">{t(titleKey)}</h2>
    </section>
  );
}

export function OnboardingSlot() {
  return null;
}

export function FeedbackSlot() {
  const { t, closeFeedback } = useApp();
  return (
    <Modal title={t('feedback.title')} onClose={closeFeedback}>
      <p className="muted">{t('feedback.open')}</p>
    </Modal>
  );
}

// Until the settings window is built: its title and the language picker.
export function SettingsWindow() {
  const { t, settings, saveSettings } = useApp();
  return (
    <main className="setwin">
      <section className="panel">
        <h2 className="panel-title">{t('nav.settings')}</h2>
        <div className="row">
          <span id="setwin-language" className="label">
            {t('settings.language')}
          </span>
          <LanguagePicker
            value={settings?.language ?? 'en'}
            labelledBy="setwin-language"
            onChange={(language) => saveSettings({ ...settings, language }).catch(() => {})}
          />
        </div>
      </section>
    </main>
  );
}

export function CardEditorSlot({ item, onClose }) {
  const { t } = useApp();
  return (
    <Modal title={t('editor.titleEdit')} onClose={onClose} wide>
      <p>{item.name}</p>
    </Modal>
  );
}
