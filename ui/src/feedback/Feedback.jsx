// @ts-check
// Talking back to the makers: the feedback form and the one-line rating prompt among the toasts.
import { useState } from 'react';
import { useActions } from '../app/provider.jsx';
import { useTranslate } from '../i18n/index.js';
import { useBusyAction } from '../app/busy.js';
import { api } from '../app/bridge.js';
import { Button } from '../design/Button.jsx';
import { Modal } from '../design/Modal.jsx';
import { Field, SegmentedControl, Toggle } from '../design/FormControls.jsx';
import { BusyText } from '../design/KeptWords.jsx';

export const DRAFT_KEY = 'quibbet.feedbackDraft';
export const FeedbackLimits = { min: 10, max: 2000, links: 2, input: 2200 };
const KINDS = ['bug', 'idea', 'other'];
const LINK = /\b(?:https?:\/\/|www\.)\S+/gi;

/** @type {Record<string, string>} */
const ERROR_KEYS = {
  offline: 'feedback.err.offline',
  limit: 'feedback.err.limit',
  blocked: 'feedback.err.blocked',
  // No device credential or a refused one: trying again does not help, so it is not "try again".
  signed_out: 'feedback.err.signedOut',
  message_length: 'feedback.err.length',
  too_many_links: 'feedback.err.links',
};

/** @param {unknown} failure @returns {string} */
export const feedbackErrorKey = (failure) => ERROR_KEYS[String(failure)] ?? 'feedback.err.failed';

// n counts code points, so an emoji is one character.
/** @param {string} text */
export function measureFeedback(text) {
  const trimmed = text.trim();
  return { n: [...trimmed].length, links: (trimmed.match(LINK) || []).length };
}

function readDraft() {
  try {
    return window.localStorage.getItem(DRAFT_KEY) ?? '';
  } catch {
    return '';
  }
}

/** @param {string} text */
function writeDraft(text) {
  try {
    if (text) window.localStorage.setItem(DRAFT_KEY, text);
    else window.localStorage.removeItem(DRAFT_KEY);
  } catch {
    // Without storage the text only lives as long as the dialog.
  }
}

/** @param {{ draft: import('../app/context-value.js').FeedbackDraft, onClose: () => void }} props */
export function FeedbackDialog({ draft, onClose }) {
  const t = useTranslate();
  const { notify } = useActions();
  const [kind, setKind] = useState(draft.kind || 'bug');
  const [text, setText] = useState(readDraft);
  // null until the streamer chooses: bug reports carry diagnostics unless told not to.
  const [diagnostics, setDiagnostics] = useState(/** @type {boolean | null} */ (null));
  const [error, setError] = useState(/** @type {string | null} */ (null));
  const sending = useBusyAction({ onError: (failure) => setError(t(feedbackErrorKey(failure))) });
  const includeDiagnostics = diagnostics ?? kind === 'bug';
  const { n, links } = measureFeedback(text);
  const canSend = !sending.busy && n >= FeedbackLimits.min && n <= FeedbackLimits.max && links <= FeedbackLimits.links;
  const hint =
    links > FeedbackLimits.links
      ? t('feedback.err.links')
      : n > FeedbackLimits.max
        ? t('feedback.err.length')
        : t('feedback.hint', { n, max: FeedbackLimits.max });

  const change = (/** @type {string} */ value) => {
    setText(value);
    writeDraft(value);
  };

  const send = () => {
    if (!canSend) return;
    sending.run(async () => {
      setError(null);
      const answer = await api.sendFeedback({
        kind,
        message: text,
        context: draft.context || 'manual',
        includeDiagnostics,
        errorText: includeDiagnostics ? (draft.errorText ?? null) : null,
      });
      writeDraft('');
      notify(t(answer?.duplicate ? 'feedback.duplicate' : 'feedback.sent'), 'ok');
      onClose();
    });
  };

  const footer = (
    <>
      <Button variant="ghost" onClick={onClose}>
        {t('common.cancel')}
      </Button>
      <Button variant="pink" busy={sending.busy} disabled={!canSend} onClick={send}>
        <BusyText busy={sending.busy} idle={t('feedback.send')} working={t('feedback.sending')} />
      </Button>
    </>
  );

  return (
    <Modal title={t('feedback.title')} onClose={onClose} footer={footer}>
      <div>
        <SegmentedControl
          label={t('feedback.kind')}
          value={kind}
          options={KINDS.map((k) => ({ value: k, label: t(`feedback.kind.${k}`) }))}
          onChange={setKind}
        />
        <Field label={t(`feedback.prompt.${kind}`)} hint={hint}>
          <textarea
            className="input"
            rows={6}
            autoFocus
            maxLength={FeedbackLimits.input}
            value={text}
            onChange={(e) => change(e.target.value)}
          />
        </Field>
        <Toggle checked={includeDiagnostics} onChange={setDiagnostics} label={t('feedback.diagnostics')} />
        <p className="muted">{t('feedback.diagnosticsHint')}</p>
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
      </div>
    </Modal>
  );
}

/** @param {{ onDone: () => void, onDetails: () => void }} props */
export function FeedbackAsk({ onDone, onDetails }) {
  const t = useTranslate();
  const { notify } = useActions();
  const { busy, isBusy, run } = useBusyAction({
    onError: (failure) => notify(t(feedbackErrorKey(failure)), 'error', { report: false }),
  });
  const dismiss = () => {
    onDone();
    api.feedbackPromptDone().catch(() => {});
  };
  const rate = async (/** @type {1 | -1} */ rating) => {
    if (isBusy()) return;
    const sent = await run(async () => {
      dismiss();
      await api.sendFeedback({
        kind: 'rating',
        message: '',
        rating,
        context: 'after_stream',
        includeDiagnostics: false,
      });
      return true;
    });
    if (sent) notify(t('feedback.thanks'), 'ok');
    if (rating === -1) onDetails();
  };
  return (
    <div className="toast" role="dialog" aria-label={t('feedback.ask')}>
      <span>{t('feedback.ask')}</span>
      <Button
        size="sm"
        aria-label={t('feedback.good')}
        title={t('feedback.good')}
        disabled={busy}
        onClick={() => rate(1)}
      >
        👍
      </Button>
      <Button
        size="sm"
        aria-label={t('feedback.bad')}
        title={t('feedback.bad')}
        disabled={busy}
        onClick={() => rate(-1)}
      >
        👎
      </Button>
      <Button variant="ghost" size="sm" disabled={busy} onClick={dismiss}>
        {t('feedback.notNow')}
      </Button>
    </div>
  );
}
