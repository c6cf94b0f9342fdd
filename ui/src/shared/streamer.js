// Whether the streamer's tip page can take tips.
export function tipPageReady(signedIn, streamer) {
  const connect = streamer?.connect;
  return Boolean(
    signedIn && streamer && connect?.status === 'active' && connect?.chargesEnabled && streamer.slug && (streamer.menu?.count ?? 0) > 0,
  );
}
