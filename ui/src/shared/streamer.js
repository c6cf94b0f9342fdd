// Whether the application holds a tip-service device credential. The tip session's connection
// rests at "off" exactly while it has none (or the build has no tip service); with one it is
// connecting, online or in an error state, even when the service refuses the credential.
/** @param {{ state?: string } | null | undefined} live */
export function holdsDeviceCredential(live) {
  const state = live?.state;
  return Boolean(state) && state !== 'off';
}

// What the tip page still lacks before it takes tips, read from the account record, first
// missing first: "account" (no record read), "payouts" (no payout account connected), "charges"
// (connected, but Stripe has not turned payments on yet), "link" (no link name), "menu" (nothing
// for sale); null when nothing is missing.
/** @param {import('./card-menu.js').MenuStreamer | null | undefined} streamer @returns {'account' | 'payouts' | 'charges' | 'link' | 'menu' | null} */
export function tipPageMissing(streamer) {
  if (!streamer) return 'account';
  if (streamer.connect?.status !== 'active') return 'payouts';
  if (!streamer.connect?.chargesEnabled) return 'charges';
  if (!streamer.slug) return 'link';
  if ((streamer.menu?.count ?? 0) <= 0) return 'menu';
  return null;
}

// Whether the streamer's tip page can take tips.
/** @param {boolean} signedIn @param {import('./card-menu.js').MenuStreamer | null | undefined} streamer */
export function tipPageReady(signedIn, streamer) {
  const connect = streamer?.connect;
  return Boolean(
    signedIn &&
    streamer &&
    connect?.status === 'active' &&
    connect?.chargesEnabled &&
    streamer.slug &&
    (streamer.menu?.count ?? 0) > 0,
  );
}
