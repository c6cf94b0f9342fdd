// The rating prompt's condition, given what the provider knows.
export function shouldAskRating({ isMain, dismissed, onboardingOpen, settings }) {
  if (!isMain || dismissed || onboardingOpen || !settings || settings.feedbackPromptDone) return false;
  return (settings.streamsEnded ?? 0) >= 3 || (settings.activeDays ?? 0) >= 3;
}
