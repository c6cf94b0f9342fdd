// @ts-check
// Every answer the screens read through `useCommand`, named once with its command and options:
// screens that show the same answer share one entry, so neither's options overrule the other's.
import { api, streams } from './bridge.js';

/**
 * @template [T=unknown]
 * @typedef {object} CommandRead
 * @property {string} key the cache key of the answer
 * @property {() => Promise<T>} run reads the answer
 * @property {string[]} [invalidatedBy] back-end events after which the answer is read again
 * @property {boolean} [report] whether a failed read shows an error toast (default true)
 * @property {boolean} [keep] whether the answer is kept once nobody shows it (default true)
 */

/**
 * @template T
 * @param {string} key @param {() => Promise<T>} run @param {Omit<CommandRead<T>, 'key' | 'run'>} [options]
 * @returns {Readonly<CommandRead<T>>}
 */
const read = (key, run, options = {}) => Object.freeze({ key, run, ...options });

export const reads = Object.freeze({
  voices: read('list_voices', () => api.listVoices(), { report: false }),
  builtinKeys: read('builtin_keys', () => api.builtinKeys()),
  packs: read('list_packs', () => api.listPacks(), { invalidatedBy: ['library'] }),
  // Live state of OBS: read afresh each time the section opens.
  obsTargets: read('obs_targets', () => api.obsTargets(), { report: false, keep: false }),
  moderators: read('streamer_moderators', () => api.streamerModerators(), {
    report: false,
    invalidatedBy: ['streamer-changed'],
  }),
  widgetUrls: read('live_widgets_urls', () => api.liveWidgetsUrls(), { report: false, invalidatedBy: ['settings'] }),
});

// Past streams, read afresh whenever shown: a page of them from `before` on (null: the newest),
// and one stream with its totals. The screen makes each once per cursor or id (useMemo).
/** @param {string | null} id @param {number | null} before */
const askStreams = (id, before) => streams({ id, before, title: null, csv: false });
/** @param {number | null} before the `next` cursor of the page before, null for the newest */
export const streamPage = (before) =>
  read(`streams?before=${before ?? ''}`, () => askStreams(null, before), { report: false, keep: false });
/** @param {string} id */
export const streamRecord = (id) =>
  read(`streams?id=${id}`, () => askStreams(id, null), { report: false, keep: false });
/** The phone remote's QR code for the address shown (SVG text). @param {string} url */
export const remoteQr = (url) => read(`remote_qr:${url}`, () => api.remoteQr(), { report: false });
