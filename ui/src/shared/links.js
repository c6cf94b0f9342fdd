// Outside pages the settings and viewers screens open in the system browser; build-time settings.
const env = import.meta.env || {};

export const KeyPages = {
  freesound: env.VITE_FREESOUND_KEY_PAGE || 'https://freesound.org/apiv2/apply',
  giphy: env.VITE_GIPHY_KEY_PAGE || 'https://developers.giphy.com/dashboard/',
};

// Linux makes its own virtual device (a null sink of its sound server) and opens no page.
export const NullSinkCommand =
  'pactl load-module module-null-sink sink_name=quibbet_voice sink_properties=device.description=Quibbet_Virtual_Cable';

export const VirtualCablePages = {
  win: env.VITE_VBCABLE_PAGE || 'https://vb-audio.com/Cable/',
  other: env.VITE_BLACKHOLE_PAGE || 'https://existential.audio/blackhole/',
};

export const TipDashboards = {
  streamelements: (env.VITE_STREAMELEMENTS_BASE || 'https://streamelements.com') + '/dashboard/account/channels',
  streamlabs: (env.VITE_STREAMLABS_BASE || 'https://streamlabs.com') + '/dashboard#/settings/api-settings',
};
