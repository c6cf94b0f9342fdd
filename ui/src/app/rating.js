// @ts-check
// The rating prompt's condition, given what the provider knows.
/**
 * @param {{ isMain: boolean, dismissed: boolean, onboardingOpen: boolean, settings: Pick<import('./records.js').Settings, 'feedbackPromptDone' | 'streamsEnded' | 'activeDays'> | null }} state
 */
export function shouldAskRating({ isMain, dismissed, onboardingOpen, settings }) {
  if (!isMain || dismissed || onboardingOpen || !settings || settings.feedbackPromptDone) return false;
  return (settings.streamsEnded ?? 0) >= 3 || (settings.activeDays ?? 0) >= 3;
}
