// Whether the application holds a tip-service device credential. The tip session's connection
// rests at "off" exactly while it has none (or the build has no tip service); with one it is
// connecting, online or in an error state, even when the service refuses the credential.
/** @param {{ state?: string } | null | undefined} live */
export function holdsDeviceCredential(live) {
  const state = live?.state;
  return Boolean(state) && state !== 'off';
}

// Whether the streamer's tip page can take tips.
/** @param {boolean} signedIn @param {import('./card-menu.js').MenuStreamer | null | undefined} streamer */
export function tipPageReady(signedIn, streamer) {
  const connect = streamer?.connect;
  return Boolean(
    signedIn && streamer && connect?.status === 'active' && connect?.chargesEnabled && streamer.slug && (streamer.menu?.count ?? 0) > 0,
  );
}
