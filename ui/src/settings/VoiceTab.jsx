// The Voice tab: the text-to-speech voice, its length limit and its blocked words.
import { useActions } from '../app/provider.jsx';
import { api } from '../app/bridge.js';
import { useTranslate } from '../i18n/index.js';
import { Button } from '../design/Button.jsx';
import { CommitTextField, IntegerField, SettingRow, SettingSection, sectionTitle } from '../design/SettingFields.jsx';
import { VoicePicker } from '../app/VoicePicker.jsx';
import { srLabel } from './SettingsRows.jsx';
import { parseBlockedWords } from './settings-rules.js';
import { Ranges } from '../app/records.js';

/** @typedef {import('./settings-rules.js').TabProps} TabProps */

/** @param {TabProps} props */
export function VoiceTab({ settings, save }) {
  const t = useTranslate();
  const { guard } = useActions();
  const tts = settings.tts || {};
  const setTts = (/** @type {Partial<import('../app/records.js').TtsSettings>} */ part) => save({ tts: part });
  return (
    <SettingSection id="set-tts" title={sectionTitle('chat', 'sky', t('settings.tts'))}>
      <SettingRow label={t('editor.tts.voice')}>
        <div className="row">
          <VoicePicker
            value={tts.voice || ''}
            emptyLabel={t('editor.tts.systemVoice')}
            onChange={(voice) => setTts({ voice })}
          />
          <Button
            variant="sky"
            size="sm"
            icon="speaker"
            onClick={() => guard(() => api.previewTts('{message}', t('editor.tts.sampleMessage'), tts.voice || ''))}
          >
            {t('editor.tts.preview')}
          </Button>
        </div>
      </SettingRow>
      <IntegerField
        label={t('settings.tts.maxChars')}
        hint={t('settings.tts.maxCharsHint')}
        value={tts.maxChars}
        min={Ranges.TtsSettings.maxChars.min}
        max={Ranges.TtsSettings.maxChars.max}
        invalid={t('settings.rangeInvalid', Ranges.TtsSettings.maxChars)}
        onCommit={(maxChars) => setTts({ maxChars })}
      />
      <SettingRow label={t('settings.tts.blockedWords')} hint={t('settings.tts.blockedWordsHint')} stack>
        <CommitTextField
          label={srLabel(t('settings.tts.blockedWords'))}
          multiline
          value={(tts.blockedWords || []).join('\n')}
          onCommit={(text) => setTts({ blockedWords: parseBlockedWords(text) })}
        />
      </SettingRow>
    </SettingSection>
  );
}
