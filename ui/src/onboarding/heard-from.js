// Where a new streamer heard of the app, as the onboarding asks it (`skip`: not said).
export const HeardFromSources = [
  'search',
  'youtube',
  'tiktok',
  'twitch_streamer',
  'reddit',
  'discord',
  'friend',
  'directory',
  'other',
  'skip',
];
