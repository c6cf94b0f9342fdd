// @ts-check
// The provider's own dialogs and the toast stack: onboarding (opened by itself once per run while
// the streamer is not onboarded), the feedback dialog, the confirm question, the tip-menu removal
// question of the delete flow, and the rating prompt shown first in the toast stack.
import { useCallback, useMemo, useState } from 'react';
import { Part, usePart } from './parts.jsx';
import { ToastStack } from './ToastStack.jsx';
import { ConfirmDialog } from './ConfirmDialog.jsx';
import { MenuRemovalDialog } from './MenuRemovalDialog.jsx';
import { shouldAskRating } from './rating.js';

/**
 * @typedef {import('./context-value.js').FeedbackDraft} FeedbackDraft
 * @typedef {{ message: string, resolve: (yes: boolean) => void }} ConfirmRequest
 * @typedef {{ n: number, resolve: (yes: boolean) => void }} MenuQuestion
 * @typedef {ReturnType<typeof useDialogState>['state']} DialogState
 */

export function useDialogState() {
  // Each part as its value and setter, handed to the layer as they are.
  const state = {
    onboarding: useState({ open: false, shown: false }),
    feedbackDraft: useState(/** @type {FeedbackDraft | null} */ (null)),
    ratingDismissed: useState(false),
    confirmRequest: useState(/** @type {ConfirmRequest | null} */ (null)),
    menuQuestion: useState(/** @type {MenuQuestion | null} */ (null)),
  };
  const [, setOnboarding] = state.onboarding;
  const [, setFeedbackDraft] = state.feedbackDraft;
  const [, setConfirmRequest] = state.confirmRequest;
  const [, setMenuQuestion] = state.menuQuestion;

  /** @type {import('./context-value.js').AppActions['openFeedback']} */
  const openFeedback = useCallback(
    (options = {}) => {
      setFeedbackDraft({
        kind: options.kind || 'bug',
        context: options.context || 'manual',
        errorText: options.errorText,
      });
    },
    [setFeedbackDraft],
  );
  const confirm = useCallback(
    (/** @type {string} */ message) =>
      new Promise((/** @type {(yes: boolean) => void} */ resolve) => setConfirmRequest({ message, resolve })),
    [setConfirmRequest],
  );
  const askMenuRemoval = useCallback(
    (/** @type {number} */ n) =>
      new Promise((/** @type {(yes: boolean) => void} */ resolve) => setMenuQuestion({ n, resolve })),
    [setMenuQuestion],
  );
  const openOnboarding = useCallback(() => setOnboarding({ open: true, shown: true }), [setOnboarding]);

  return { openFeedback, confirm, askMenuRemoval, openOnboarding, state };
}

// The layer drawn after the window's screens; made again only when one of its parts changes, so
// React skips it on every other render of the provider.
/**
 * @param {object} deps
 * @param {DialogState} deps.state
 * @param {import('./records.js').Settings | null} deps.settings
 * @param {boolean} deps.isMain
 * @param {import('./context-value.js').Toast[]} deps.toasts
 * @param {(id: number) => void} deps.dismissToast
 * @param {(id: number, by: 'focus' | 'pointer', on: boolean) => void} deps.holdToast
 * @param {import('./context-value.js').AppActions['openFeedback']} deps.openFeedback
 */
export function useDialogLayer({ state, settings, isMain, toasts, dismissToast, holdToast, openFeedback }) {
  const Onboarding = usePart(Part.Onboarding);
  const FeedbackDialog = usePart(Part.FeedbackDialog);
  const FeedbackAsk = usePart(Part.FeedbackAsk);
  const [onboarding, setOnboarding] = state.onboarding;
  const [feedbackDraft, setFeedbackDraft] = state.feedbackDraft;
  const [ratingDismissed, setRatingDismissed] = state.ratingDismissed;
  const [confirmRequest, setConfirmRequest] = state.confirmRequest;
  const [menuQuestion, setMenuQuestion] = state.menuQuestion;
  // Opened by itself at most once per run, as soon as settings say the streamer is not onboarded.
  const onboardingOpen = onboarding.open || (!onboarding.shown && settings?.onboarded === false);

  const answerConfirm = useCallback(
    (/** @type {boolean} */ yes) => {
      confirmRequest?.resolve(yes);
      setConfirmRequest(null);
    },
    [confirmRequest, setConfirmRequest],
  );
  const answerMenu = useCallback(
    (/** @type {boolean} */ yes) => {
      menuQuestion?.resolve(yes);
      setMenuQuestion(null);
    },
    [menuQuestion, setMenuQuestion],
  );
  const closeOnboarding = useCallback(() => setOnboarding({ open: false, shown: true }), [setOnboarding]);
  const closeFeedback = useCallback(() => setFeedbackDraft(null), [setFeedbackDraft]);
  const askRating = shouldAskRating({ isMain, dismissed: ratingDismissed, onboardingOpen, settings });

  return useMemo(
    () => (
      <>
        {/* eslint-disable-next-line react-hooks/static-components -- a part is registered once per window, so its component never changes */}
        {onboardingOpen && <Onboarding onClose={closeOnboarding} />}
        {/* A draft with another context or error text starts a fresh dialog. */}
        {feedbackDraft && (
          // eslint-disable-next-line react-hooks/static-components -- a part is registered once per window, so its component never changes
          <FeedbackDialog
            key={`${feedbackDraft.context}|${feedbackDraft.errorText ?? ''}`}
            draft={feedbackDraft}
            onClose={closeFeedback}
          />
        )}
        {confirmRequest && <ConfirmDialog message={confirmRequest.message} onAnswer={answerConfirm} />}
        {menuQuestion && <MenuRemovalDialog n={menuQuestion.n} onAnswer={answerMenu} />}
        <ToastStack
          toasts={toasts}
          onDismiss={dismissToast}
          onHold={holdToast}
          before={
            askRating && (
              // eslint-disable-next-line react-hooks/static-components -- a part is registered once per window, so its component never changes
              <FeedbackAsk
                onDone={() => setRatingDismissed(true)}
                onDetails={() => openFeedback({ kind: 'other', context: 'after_stream' })}
              />
            )
          }
        />
      </>
    ),
    [
      Onboarding,
      FeedbackDialog,
      FeedbackAsk,
      onboardingOpen,
      closeOnboarding,
      feedbackDraft,
      closeFeedback,
      confirmRequest,
      answerConfirm,
      menuQuestion,
      answerMenu,
      toasts,
      dismissToast,
      holdToast,
      askRating,
      openFeedback,
      setRatingDismissed,
    ],
  );
}
