export const StreamAppChoices = [
  { id: 'obs', icon: 'camera', color: 'pink', key: 'onb.app.obs' },
  { id: 'streamlabs', icon: 'tv', color: 'mint', key: 'onb.app.streamlabs' },
  { id: 'meld', icon: 'sliders', color: 'orange', key: 'onb.app.meld' },
  { id: 'xsplit', icon: 'tv', color: 'sky', key: 'onb.app.xsplit' },
  { id: 'twitchstudio', icon: 'chat', color: 'violet', key: 'onb.app.twitchstudio' },
  { id: 'other', icon: 'puzzle', color: 'yellow', key: 'onb.app.other' },
];

export const ObsErrorKeys = [
  'err.obs',
  'err.obsOff',
  'err.obsNotRunning',
  'err.obsPassword',
  'err.obsTimeout',
  'err.obsNoBrowserSource',
];

/** @typedef {import('../i18n/translate.js').Translator} Translator */
/** @typedef {import('../i18n/translate.js').Values} Values */

const isGenericApp = (/** @type {string | null | undefined} */ app) => !app || app === 'other';

// A sentence written for OBS, which every other app gets in general words (the key followed by
// ".anyApp"): OBS's own terms (its mixer, its browser source) mean nothing elsewhere.
/** @param {Translator} t @param {string} key @param {string | null | undefined} app @param {Values} [values] */
export function obsSentence(t, key, app, values) {
  return app === 'obs' ? t(key, values) : t(`${key}.anyApp`, values);
}

// A sentence that names the streaming app. The generic app has a sentence of its own (the key
// followed by ".anyApp"): "your streaming app" takes other grammar than a name in most languages.
/** @param {Translator} t @param {string} key @param {string | null | undefined} app @param {Values} [values] */
export function appSentence(t, key, app, values) {
  if (isGenericApp(app)) return t(`${key}.anyApp`, values);
  return t(key, { ...values, app: t(`onb.app.${app}`) });
}
