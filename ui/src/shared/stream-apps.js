export const StreamAppChoices = [
  { id: 'obs', icon: 'camera', color: 'pink', key: 'onb.app.obs' },
  { id: 'streamlabs', icon: 'tv', color: 'mint', key: 'onb.app.streamlabs' },
  { id: 'meld', icon: 'sliders', color: 'orange', key: 'onb.app.meld' },
  { id: 'xsplit', icon: 'tv', color: 'sky', key: 'onb.app.xsplit' },
  { id: 'twitchstudio', icon: 'chat', color: 'violet', key: 'onb.app.twitchstudio' },
  { id: 'other', icon: 'puzzle', color: 'yellow', key: 'onb.app.other' },
];

export const ObsErrorKeys = ['err.obs', 'err.obsOff', 'err.obsNotRunning', 'err.obsPassword', 'err.obsTimeout'];
export const TextEffectStyles = ['banner', 'shout', 'neon', 'rainbow', 'typewriter'];
export const ExemptRoleChoices = ['sub', 'vip', 'mod'];

export function streamAppName(t, app) {
  if (!app || app === 'other') return t('shell.yourApp');
  return t(`onb.app.${app}`);
}
