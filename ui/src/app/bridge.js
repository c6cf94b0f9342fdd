// @ts-check
// The front end's whole contract with the back end: one method per command, the event
// subscriptions, media addresses, the usage signal and external links. No state, no retries,
// no time-outs: results and errors pass through unchanged.

function host() {
  const q = typeof window !== 'undefined' ? /** @type {any} */ (window).__quibbet : undefined;
  if (!q) throw new Error('the desktop bridge is not available');
  return q;
}

// Resolves with the command's JSON result (null when it has none) or rejects with its error value.
// Only this file sends commands, each through one of its tables, whose names and keys the back
// end's are held to: a window that sent a command of its own would send keys nothing checks.
/** @param {string} cmd @param {Record<string, unknown>} [args] @returns {Promise<any>} the answer's JSON, as open as the command makes it */
function invoke(cmd, args = {}) {
  let q;
  try {
    q = host();
  } catch (e) {
    return Promise.reject(String(/** @type {Error} */ (e).message));
  }
  return Promise.resolve(q.invoke(cmd, args)).then((v) => (v === undefined ? null : v));
}

// The label of this window ("main" or "settings").
export function windowLabel() {
  try {
    return host().label;
  } catch {
    return 'main';
  }
}

/** @typedef {Promise<() => void>} Subscription resolves to the function that ends it */

// Resolves to the function that ends the subscription; the handler gets the payload only.
/**
 * @param {string} event @param {(payload?: any) => void} handler the payload is the event's JSON
 * @param {{ payload?: boolean }} [options]
 * @returns {Subscription}
 */
export function listen(event, handler, { payload = true } = {}) {
  let q;
  try {
    q = host();
  } catch (e) {
    return Promise.reject(String(/** @type {Error} */ (e).message));
  }
  return Promise.resolve(
    q.listen(event, (/** @type {{ payload?: unknown } | undefined} */ envelope) =>
      payload ? handler(envelope?.payload) : handler(),
    ),
  );
}

// Ends a subscription from a component's clean-up, even before its promise has settled.
/** @param {Subscription | undefined} subscription */
export function unlistenLater(subscription) {
  Promise.resolve(subscription)
    .then((stop) => typeof stop === 'function' && stop())
    .catch(() => {});
}

/**
 * @typedef {import('./records.js').Item} Item
 * @typedef {import('./records.js').Settings} Settings
 * @typedef {import('./records.js').Status} Status
 * @typedef {import('./records.js').PlayLogEntry} PlayLogEntry
 * @typedef {import('./records.js').LiveStatus} LiveStatus
 * @typedef {import('./records.js').StreamerRecord} StreamerRecord
 * @typedef {import('./records.js').PackInfo} PackInfo
 * @typedef {import('./records.js').OnlineResult} OnlineResult
 * @typedef {import('./records.js').Voice} Voice
 * @typedef {import('./records.js').TipAlert} TipAlert
 * @typedef {import('../shared/card-menu.js').MenuEntry} MenuEntry
 * @typedef {import('../shared/menu-ops.js').MenuOp} MenuOp
 * @typedef {{ count: number, items: MenuEntry[], version: number, updatedAt: string, settings: import('./records.js').StreamerSettings | null, skipped: string[] }} MenuAnswer `skipped`: the ids of the entries whose edit was not applied
 * @typedef {import('./records.js').ObsPreview} ObsPreview OBS's program picture (a data address), its size and where the overlay sits in it (fractions)
 * @typedef {import('./records.js').ObsTargets} ObsTargets OBS's scenes, their sources and each source's filters
 * @typedef {import('./records.js').ObsOverlayCheck} ObsOverlayCheck
 * @typedef {import('./records.js').OnlineSearchReply} OnlineSearchReply
 * @typedef {import('./records.js').SavedItemAnswer} SavedItemAnswer
 * @typedef {import('./records.js').SavedSettingsAnswer} SavedSettingsAnswer
 * @typedef {import('./records.js').DeletedItemsAnswer} DeletedItemsAnswer
 * @typedef {import('./records.js').ItemsAnswer} ItemsAnswer
 * @typedef {import('./records.js').BroughtBackCardsAnswer} BroughtBackCardsAnswer
 * @typedef {import('./records.js').ImportAnswer} ImportAnswer
 * @typedef {import('./records.js').DispatchResult} DispatchResult
 * @typedef {import('./records.js').BuiltinKeys} BuiltinKeys
 * @typedef {import('./records.js').WidgetUrls} WidgetUrls
 * @typedef {import('./records.js').FeedbackAnswer} FeedbackAnswer
 */

/**
 * The client API: one method per command. A method resolves with the command's answer and
 * rejects with its error unchanged (a text, or an `ApiError` for the streamer commands).
 * @typedef {object} ClientApi
 * @property {() => Promise<Item[]>} getLibrary all cards in board order
 * @property {(item: Item) => Promise<SavedItemAnswer>} saveItem
 * @property {(ids: string[]) => Promise<DeletedItemsAnswer>} deleteItems
 * @property {(batch: string) => Promise<ItemsAnswer>} restoreItems rejects with "UNDO_EXPIRED…" when too late
 * @property {(batch: string) => Promise<null>} keepDeleted keeps a delete's undo for its whole time again from now; rejects with "UNDO_EXPIRED…" when too late
 * @property {() => Promise<BroughtBackCardsAnswer>} bringBackCards the cards still whole in the damaged library files a start kept; `beside` of them under an id of their own
 * @property {() => Promise<ItemsAnswer>} addOrphanSounds a card for each sound, picture and video in the media folder no card names
 * @property {() => Promise<null>} dismissOrphanSounds ends that offer without adding anything
 * @property {(kept: { t: number, id?: string, draft?: Item }) => Promise<null>} keepEditorDraft keeps the editor's unsaved draft in the data folder ({t} alone drops it)
 * @property {() => Promise<{ t: number, id: string, draft: Item } | null>} keptEditorDraft the draft kept there
 * @property {() => Promise<null>} declineKeptCards ends the offer of a damaged library's cards, the kept file left where it is
 * @property {() => Promise<null>} openDataFolder shows the data folder, where the start keeps damaged files; rejects with "err.openFolder" when no file manager opened it
 * @property {(ids: string[]) => Promise<Item[]>} reorderItems the full board order in, the library in its new order out
 * @property {(id: string) => Promise<string>} playItem the outcome word, optionally ":" and a detail
 * @property {(item: Item) => Promise<string>} playDraft
 * @property {(id: string) => Promise<null>} previewItem
 * @property {(item: Item) => Promise<null>} previewDraft
 * @property {() => Promise<null>} stopAll
 * @property {(paused: boolean) => Promise<null>} setPaused
 * @property {(paths: string[]) => Promise<ImportAnswer>} importFiles
 * @property {(url: string) => Promise<Item>} importUrl
 * @property {(id: string, path: string) => Promise<Item>} attachFile
 * @property {() => Promise<Settings>} getSettings
 * @property {(settings: Settings) => Promise<SavedSettingsAnswer>} saveSettings
 * @property {(tab?: string | null) => Promise<null>} openSettings
 * @property {(route: 'stream' | 'monitor' | 'voice') => Promise<null>} testAudio
 * @property {() => Promise<null>} twitchReconnect
 * @property {(id: string) => Promise<null>} testPlayItem
 * @property {() => Promise<ObsOverlayCheck>} obsCheckOverlay
 * @property {() => Promise<Status>} getStatus
 * @property {() => Promise<PlayLogEntry[]>} getActivity newest first
 * @property {() => Promise<null>} testOverlay
 * @property {() => Promise<null>} obsTest
 * @property {() => Promise<string>} obsAddOverlay the scene the source was added to
 * @property {(maxWidth: number) => Promise<ObsPreview>} obsPreviewFrame
 * @property {(itemId?: string | null) => Promise<null>} bindNextRedemption null cancels
 * @property {(provider: 'freesound' | 'giphy', query: string, page: number, anyLicense: boolean) => Promise<OnlineSearchReply>} searchOnline
 * @property {(result: OnlineResult) => Promise<Item>} importOnline
 * @property {() => Promise<string>} remoteQr SVG text
 * @property {(url: string) => Promise<string>} tipQr SVG text
 * @property {() => Promise<Settings>} resetRemoteToken
 * @property {() => Promise<BuiltinKeys>} builtinKeys
 * @property {() => Promise<PackInfo[]>} listPacks
 * @property {(id: string, itemIds?: string[] | null) => Promise<Item[]>} installPack null installs the whole pack
 * @property {(id: string) => Promise<Item[]>} packItems
 * @property {(id: string | null, protectedIds: string[]) => Promise<string[]>} packRemovable
 * @property {() => Promise<Voice[]>} listVoices
 * @property {(template: string, message: string, voice: string) => Promise<null>} previewTts
 * @property {() => Promise<ObsTargets>} obsTargets
 * @property {() => Promise<null>} resetEntrances
 * @property {(amount: number, currency: string) => Promise<DispatchResult>} testTip
 * @property {() => Promise<{ version: string, notes: string } | null>} checkUpdate
 * @property {() => Promise<null>} installUpdate
 * @property {() => Promise<null>} focusMain
 * @property {() => Promise<null>} quitApp
 * @property {() => Promise<LiveStatus>} liveStatus
 * @property {(on: boolean) => Promise<null>} liveSetSession
 * @property {(paused: boolean) => Promise<null>} liveSetPaused
 * @property {(seq: number) => Promise<null>} liveApprove
 * @property {(seq: number) => Promise<null>} liveReject
 * @property {() => Promise<null>} liveTest
 * @property {(seq: number) => Promise<null>} liveReplay
 * @property {() => Promise<null>} liveTakeOver
 * @property {() => Promise<WidgetUrls>} liveWidgetsUrls
 * @property {() => Promise<null>} liveWidgetsRefresh
 * @property {(tipId: string) => Promise<null>} streamerRefundTip
 * @property {() => Promise<StreamerRecord>} streamerGet
 * @property {() => Promise<{ moderators: { email: string }[] }>} streamerModerators
 * @property {(email: string) => Promise<null>} streamerModeratorAdd
 * @property {(email: string) => Promise<null>} streamerModeratorRemove
 * @property {(since: number) => Promise<object[]>} streamerToday
 * @property {(profile?: { settings?: object, [key: string]: unknown }) => Promise<StreamerRecord>} streamerSaveProfile
 * @property {(ops: MenuOp[], settings?: object | null) => Promise<MenuAnswer>} streamerPatchMenu
 * @property {(spec?: { itemId?: string | null, style?: string | null, look?: import('./records.js').Look | null }) => Promise<null>} streamerTest a card's id, or a text effect's style and look
 * @property {() => Promise<null>} streamerConnect
 * @property {(spec: { kind: string, message: string, rating?: number | null, context: string, includeDiagnostics: boolean, errorText?: string | null }) => Promise<FeedbackAnswer>} sendFeedback
 * @property {() => Promise<null>} feedbackPromptDone
 */

/** @typedef {'streamerTest' | 'sendFeedback'} FieldMethod */
/** @typedef {Exclude<keyof ClientApi, 'streamerSaveProfile' | FieldMethod>} TableMethod */
/**
 * One argument name per parameter.
 * @template {readonly unknown[]} P
 * @typedef {{ [K in keyof P]-?: string }} ArgNames
 */
/**
 * A field of the one object a method takes, with "?" when the caller may leave it out.
 * @template T
 * @typedef {{ [K in keyof T & string]-?: {} extends Pick<T, K> ? `${K}?` : K }[keyof T & string]} FieldName
 */

// Command table: method -> [command, argument names]; a trailing "?" marks an optional argument,
// which is always sent, as null when the caller gives none. The type holds every method of
// `ClientApi` to one entry with one name per parameter.
const COMMANDS = /** @satisfies {{ [M in TableMethod]: readonly [string, ArgNames<Parameters<ClientApi[M]>>] }} */ ({
  getLibrary: ['get_library', []],
  saveItem: ['save_item', ['item']],
  deleteItems: ['delete_items', ['ids']],
  restoreItems: ['restore_items', ['batch']],
  keepDeleted: ['keep_deleted', ['batch']],
  bringBackCards: ['bring_back_cards', []],
  declineKeptCards: ['decline_kept_cards', []],
  addOrphanSounds: ['add_orphan_sounds', []],
  keepEditorDraft: ['keep_editor_draft', ['kept']],
  keptEditorDraft: ['kept_editor_draft', []],
  dismissOrphanSounds: ['dismiss_orphan_sounds', []],
  openDataFolder: ['open_data_folder', []],
  reorderItems: ['reorder_items', ['ids']],
  playItem: ['play_item', ['id']],
  playDraft: ['play_draft', ['item']],
  previewItem: ['preview_item', ['id']],
  previewDraft: ['preview_draft', ['item']],
  stopAll: ['stop_all', []],
  setPaused: ['set_paused', ['paused']],
  importFiles: ['import_files', ['paths']],
  importUrl: ['import_url', ['url']],
  attachFile: ['attach_file', ['id', 'path']],
  getSettings: ['get_settings', []],
  saveSettings: ['save_settings', ['settings']],
  openSettings: ['open_settings', ['tab?']],
  testAudio: ['test_audio', ['route']],
  twitchReconnect: ['twitch_reconnect', []],
  testPlayItem: ['test_play_item', ['id']],
  obsCheckOverlay: ['obs_check_overlay', []],
  getStatus: ['get_status', []],
  getActivity: ['get_activity', []],
  testOverlay: ['test_overlay', []],
  obsTest: ['obs_test', []],
  obsAddOverlay: ['obs_add_overlay', []],
  obsPreviewFrame: ['obs_preview_frame', ['maxWidth']],
  bindNextRedemption: ['bind_next_redemption', ['itemId?']],
  searchOnline: ['search_online', ['provider', 'query', 'page', 'anyLicense']],
  importOnline: ['import_online', ['result']],
  remoteQr: ['remote_qr', []],
  tipQr: ['tip_qr', ['url']],
  resetRemoteToken: ['reset_remote_token', []],
  builtinKeys: ['builtin_keys', []],
  listPacks: ['list_packs', []],
  installPack: ['install_pack', ['id', 'itemIds?']],
  packItems: ['pack_items', ['id']],
  packRemovable: ['pack_removable', ['id?', 'protected']],
  listVoices: ['list_voices', []],
  previewTts: ['preview_tts', ['template', 'message', 'voice']],
  obsTargets: ['obs_targets', []],
  resetEntrances: ['reset_entrances', []],
  testTip: ['test_tip', ['amount', 'currency']],
  checkUpdate: ['check_update', []],
  installUpdate: ['install_update', []],
  focusMain: ['focus_main', []],
  quitApp: ['quit_app', []],
  liveStatus: ['live_status', []],
  liveSetSession: ['live_set_session', ['on']],
  liveSetPaused: ['live_set_paused', ['paused']],
  liveApprove: ['live_approve', ['seq']],
  liveReject: ['live_reject', ['seq']],
  liveTest: ['live_test', []],
  liveReplay: ['live_replay', ['seq']],
  liveTakeOver: ['live_take_over', []],
  liveWidgetsUrls: ['live_widgets_urls', []],
  liveWidgetsRefresh: ['live_widgets_refresh', []],
  streamerRefundTip: ['streamer_refund_tip', ['tipId']],
  streamerGet: ['streamer_get', []],
  streamerModerators: ['streamer_moderators', []],
  streamerModeratorAdd: ['streamer_moderator_add', ['email']],
  streamerModeratorRemove: ['streamer_moderator_remove', ['email']],
  streamerToday: ['streamer_today', ['since']],
  streamerPatchMenu: ['streamer_patch_menu', ['ops', 'settings?']],
  streamerConnect: ['streamer_connect', []],
  feedbackPromptDone: ['feedback_prompt_done', []],
});

// Methods that take one object: its fields are the command's arguments, under the same names.
const FIELD_COMMANDS =
  /** @satisfies {{ [M in FieldMethod]: readonly [string, readonly FieldName<NonNullable<Parameters<ClientApi[M]>[0]>>[]] }} */ ({
    streamerTest: ['streamer_test', ['itemId?', 'style?', 'look?']],
    sendFeedback: ['send_feedback', ['kind', 'message', 'rating?', 'context', 'includeDiagnostics', 'errorText?']],
  });

/**
 * The calls outside the client API, and the one object each takes.
 * @typedef {object} CallArgs
 * @property {{}} getSettings
 * @property {{ profile: object }} streamerSaveProfile
 * @property {{ id: string | null, before: number | null, title: string | null, csv: boolean }} streams
 * @property {{ defaultName: string, contents: string }} saveTextFile
 * @property {{ kind: string, payload: Record<string, unknown> }} track
 * @property {{ url: string, with: string | null }} openExternal
 * @property {{ options: object }} dialogOpen
 * @property {{ value: number | null }} setBadgeCount
 */

// The calls outside the client API, to the router and to the host: their argument names, held to
// the back end's tables as the methods' are. Each call passes one object, whose fields the row's
// names pick by name (the type holds each name to a field of that object).
const CALLS =
  /** @satisfies {{ [N in keyof CallArgs]: readonly [string, readonly [] | readonly FieldName<CallArgs[N]>[]] }} */ ({
    getSettings: ['get_settings', []],
    streamerSaveProfile: ['streamer_save_profile', ['profile']],
    streams: ['streams', ['id', 'before', 'title', 'csv']],
    saveTextFile: ['save_text_file', ['defaultName', 'contents']],
    track: ['analytics_track', ['kind', 'payload']],
    openExternal: ['open_url', ['url', 'with']],
    dialogOpen: ['open_dialog', ['options']],
    setBadgeCount: ['set_badge_count', ['value']],
  });

/**
 * @template {keyof CallArgs} N
 * @param {N} name
 * @param {CallArgs[N]} args
 */
function call(name, args) {
  const [cmd, names] = CALLS[name];
  return invoke(cmd, fieldsOf(names, /** @type {Record<string, unknown>} */ (args)));
}

// The fields of one object that the row's names pick, under the same names.
/**
 * @param {readonly string[]} names
 * @param {Record<string, unknown>} spec
 */
function fieldsOf(names, spec) {
  return argsOf(
    names,
    names.map((n) => spec[n.replace(/\?$/, '')]),
  );
}

/**
 * @param {readonly string[]} names
 * @param {unknown[]} values
 */
function argsOf(names, values) {
  /** @type {Record<string, unknown>} */
  const args = {};
  names.forEach((spec, i) => {
    const optional = spec.endsWith('?');
    const name = optional ? spec.slice(0, -1) : spec;
    const v = values[i];
    if (v !== undefined) args[name] = v;
    else if (optional) args[name] = null;
  });
  return args;
}

/** @type {ClientApi} */
export const api = /** @type {any} */ ({});
for (const [method, [cmd, names]] of Object.entries(COMMANDS)) {
  /** @type {any} */ (api)[method] = (/** @type {unknown[]} */ ...values) => invoke(cmd, argsOf(names, values));
}
for (const [method, [cmd, names]] of Object.entries(FIELD_COMMANDS)) {
  /** @type {any} */ (api)[method] = (/** @type {Record<string, unknown>} */ spec = {}) =>
    invoke(cmd, fieldsOf(names, spec));
}

// The saved language always wins over whatever language the caller's profile carries.
api.streamerSaveProfile = async (profile = {}) => {
  const saved = await call('getSettings', {});
  const settings = { ...(profile.settings || {}), language: saved?.language };
  return call('streamerSaveProfile', { profile: { ...profile, settings } });
};

// The stream history's two commands, called with the same rule. The answer is the tip service's,
// passed through as it came.
/** @param {{ id: string | null, before: number | null, title: string | null, csv: boolean }} args @returns {Promise<any>} */
export const streams = (args) => call('streams', args);
/** @param {CallArgs['saveTextFile']} args @returns {Promise<string | null>} the path written, null when cancelled */
export const saveTextFile = (args) => call('saveTextFile', args);

// Event subscriptions: each resolves to the function that ends it.
/** @param {(status: Status) => void} h */
export const onStatus = (h) => listen('status', h);
/** @param {(entry: PlayLogEntry) => void} h */
export const onActivity = (h) => listen('activity', h);
/** @param {(items: Item[]) => void} h */
export const onLibrary = (h) => listen('library', h);
/** @param {(live: LiveStatus) => void} h */
export const onLive = (h) => listen('live-changed', h);
/** @param {(alert: TipAlert | null) => void} h */
export const onTipAlert = (h) => listen('tip-alert', h);
/** @param {() => void} h */
export const onStreamerChanged = (h) => listen('streamer-changed', h, { payload: false });
/** @param {(settings: Settings) => void} h */
export const onSettings = (h) => listen('settings', h);
/** @param {(tab: string | null) => void} h */
export const onSettingsTab = (h) => listen('settings:tab', h);
/** @param {() => void} h */
export const onOpenFeedback = (h) => listen('open-feedback', h, { payload: false });

/** @param {{ serverBase: string } | null | undefined} status @param {string} file @returns {string} '' until the status is known */
export function mediaUrl(status, file) {
  if (!status) return '';
  return `${status.serverBase}/media/${encodeURIComponent(file)}`;
}

/** @param {{ serverBase: string } | null | undefined} status @param {string} file */
export function packMediaUrl(status, file) {
  if (!status) return '';
  return `${status.serverBase}/packs/media/${encodeURIComponent(file)}`;
}

// The usage signal: never throws, never rejects.
/** @param {string} kind @param {Record<string, unknown>} [payload] */
export function track(kind, payload = {}) {
  call('track', { kind, payload }).catch(() => {});
}

/** @param {unknown} url */
export function isWebUrl(url) {
  try {
    const u = new URL(String(url));
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}

// Opens a web address in the system browser. Other schemes (file:, custom handlers) could start
// local programs, so they are refused here as well as in the host.
/** @param {string} url @param {string | null} [app] @returns {Promise<null>} */
export function openExternal(url, app) {
  if (!isWebUrl(url)) return Promise.reject('only http and https addresses can be opened');
  return call('openExternal', { url: String(url), with: app ?? null });
}

// The system file picker: a path, a list of paths (multiple) or null when cancelled.
/**
 * @param {{ multiple?: boolean, directory?: boolean, title?: string, filters?: { name: string, extensions: string[] }[], [key: string]: unknown }} [options]
 * @returns {Promise<string | string[] | null>}
 */
export function dialogOpen(options = {}) {
  return call('dialogOpen', { options });
}

/** @param {number} count @returns {Promise<null>} */
export function setBadgeCount(count) {
  return call('setBadgeCount', { value: count > 0 ? count : null });
}
