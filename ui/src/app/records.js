// @ts-check
// The back end's JSON records under the names the windows' scripts use. Their shapes are the
// records tool's (wire-records.js, written from the back end's key tables at build time); the
// types below them are the front end's own names and shapes it makes itself. The word lists of the
// closed sets the screens offer are the records tool's too, re-exported here.
// The streamer record is the tip service's own and may carry more.

/** @typedef {import('./wire-records.js').ApiSource} ApiSource */
/** @typedef {import('./wire-records.js').BroughtBackCardsAnswer} BroughtBackCardsAnswer */
/** @typedef {import('./wire-records.js').BuiltinKeys} BuiltinKeys */
/** @typedef {import('./wire-records.js').DispatchResult} DispatchResult */
/** @typedef {import('./wire-records.js').FeedbackAnswer} FeedbackAnswer */
/** @typedef {import('./wire-records.js').ImportAnswer} ImportAnswer */
/** @typedef {import('./wire-records.js').WidgetUrls} WidgetUrls */
/** @typedef {import('./wire-records.js').DeletedItemsAnswer} DeletedItemsAnswer */
/** @typedef {import('./wire-records.js').ItemsAnswer} ItemsAnswer */
/** @typedef {import('./wire-records.js').SavedItemAnswer} SavedItemAnswer */
/** @typedef {import('./wire-records.js').SavedSettingsAnswer} SavedSettingsAnswer */
/** @typedef {import('./wire-records.js').AudioDevice} AudioDevice */
/** @typedef {import('./wire-records.js').AudioSettings} AudioSettings */
/** @typedef {import('./wire-records.js').CardColor} CardColor the colours the editor offers */
/** @typedef {import('./wire-records.js').ChromaKey} ChromaKey */
/** @typedef {import('./wire-records.js').DeviceList} DeviceList */
/** @typedef {import('./wire-records.js').FailedTip} FailedTip */
/** @typedef {import('./wire-records.js').GoalWidget} GoalWidget */
/** @typedef {import('./wire-records.js').HeldTip} HeldTip */
/** @typedef {import('./wire-records.js').HotkeySource} HotkeySource */
/** @typedef {import('./wire-records.js').Item} Item */
/** @typedef {import('./wire-records.js').LicenseInfo} LicenseInfo */
/** @typedef {import('./wire-records.js').LiveSession} LiveSession */
/** @typedef {import('./wire-records.js').LiveStatus} LiveStatus */
/** @typedef {import('./wire-records.js').Look} Look */
/** @typedef {import('./wire-records.js').ManualSource} ManualSource */
/** @typedef {import('./wire-records.js').MenuItem} MenuItem */
/** @typedef {import('./wire-records.js').MovedAside} MovedAside */
/** @typedef {import('./wire-records.js').FilterEnabledObsAction} FilterEnabledObsAction */
/** @typedef {import('./wire-records.js').SourceVisibilityObsAction} SourceVisibilityObsAction */
/** @typedef {import('./wire-records.js').SwitchSceneObsAction} SwitchSceneObsAction */
/** @typedef {import('./wire-records.js').ObsSettings} ObsSettings */
/** @typedef {import('./wire-records.js').ObsOverlayCheck} ObsOverlayCheck */
/** @typedef {import('./wire-records.js').ObsPreview} ObsPreview */
/** @typedef {import('./wire-records.js').ObsSceneTarget} ObsSceneTarget */
/** @typedef {import('./wire-records.js').ObsSourceTarget} ObsSourceTarget */
/** @typedef {import('./wire-records.js').ObsStaleName} ObsStaleName */
/** @typedef {import('./wire-records.js').ObsTargets} ObsTargets */
/** @typedef {import('./wire-records.js').OnlineResult} OnlineResult */
/** @typedef {import('./wire-records.js').OnlineSearchReply} OnlineSearchReply */
/** @typedef {import('./wire-records.js').PackMeme} PackMeme */
/** @typedef {import('./wire-records.js').PackSummary} PackSummary */
/** @typedef {import('./wire-records.js').PlayLogEntry} PlayLogEntry */
/** @typedef {import('./wire-records.js').PreviewCanvas} PreviewCanvas */
/** @typedef {import('./wire-records.js').RandomHotkey} RandomHotkey */
/** @typedef {import('./wire-records.js').Rect} Rect */
/** @typedef {import('./wire-records.js').RemoteSettings} RemoteSettings */
/** @typedef {import('./wire-records.js').RemoteSource} RemoteSource */
/** @typedef {import('./wire-records.js').ServiceStatus} ServiceStatus */
/** @typedef {import('./wire-records.js').Settings} Settings */
/** @typedef {import('./wire-records.js').SoundSpec} SoundSpec */
/** @typedef {import('./wire-records.js').StageSettings} StageSettings */
/** @typedef {import('./wire-records.js').Status} Status */
/** @typedef {import('./wire-records.js').StreamGoal} StreamGoal */
/** @typedef {import('./wire-records.js').StreamPreset} StreamPreset */
/** @typedef {import('./wire-records.js').StreamerConnect} StreamerConnect */
/** @typedef {import('./wire-records.js').StreamerMenu} StreamerMenu */
/** @typedef {import('./wire-records.js').StreamerRecord} StreamerRecord */
/** @typedef {import('./wire-records.js').StreamerSettings} StreamerSettings */
/** @typedef {import('./wire-records.js').StreamerWidgets} StreamerWidgets */
/** @typedef {import('./wire-records.js').TextSpec} TextSpec */
/** @typedef {import('./wire-records.js').Tip} Tip */
/** @typedef {import('./wire-records.js').TipSettings} TipSettings */
/** @typedef {import('./wire-records.js').TipSource} TipSource */
/** @typedef {import('./wire-records.js').ChannelPointsTrigger} ChannelPointsTrigger */
/** @typedef {import('./wire-records.js').ChatCommandTrigger} ChatCommandTrigger */
/** @typedef {import('./wire-records.js').ChatKeywordTrigger} ChatKeywordTrigger */
/** @typedef {import('./wire-records.js').CheerTrigger} CheerTrigger */
/** @typedef {import('./wire-records.js').EntranceTrigger} EntranceTrigger */
/** @typedef {import('./wire-records.js').RaidTrigger} RaidTrigger */
/** @typedef {import('./wire-records.js').SubTrigger} SubTrigger */
/** @typedef {import('./wire-records.js').TipTrigger} TipTrigger */
/** @typedef {import('./wire-records.js').TruneSource} TruneSource */
/** @typedef {import('./wire-records.js').TtsSettings} TtsSettings */
/** @typedef {import('./wire-records.js').TtsSpec} TtsSpec */
/** @typedef {import('./wire-records.js').TwitchSettings} TwitchSettings */
/** @typedef {import('./wire-records.js').TwitchSource} TwitchSource */
/** @typedef {import('./wire-records.js').UpdateInfo} UpdateInfo */
/** @typedef {import('./wire-records.js').UpgradeInfo} UpgradeInfo */
/** @typedef {import('./wire-records.js').FileVisualSource} FileVisualSource */
/** @typedef {import('./wire-records.js').PresetVisualSource} PresetVisualSource */
/** @typedef {import('./wire-records.js').UrlVisualSource} UrlVisualSource */
/** @typedef {import('./wire-records.js').VisualSpec} VisualSpec */
/** @typedef {import('./wire-records.js').VoiceEntry} VoiceEntry */
/** @typedef {import('./wire-records.js').VoiceChatSettings} VoiceChatSettings */
/** @typedef {import('./wire-records.js').ObsAction} ObsAction */
/** @typedef {import('./wire-records.js').PlaySource} PlaySource */
/** @typedef {import('./wire-records.js').Trigger} Trigger */
/** @typedef {import('./wire-records.js').VisualSource} VisualSource */
/** @typedef {import('./wire-records.js').PackInfo} PackInfo */

// The same records under the names the screens know them by.
/** @typedef {import('./wire-records.js').FileVisualSource} FileSource */
/** @typedef {import('./wire-records.js').PresetVisualSource} PresetSource */
/** @typedef {import('./wire-records.js').UrlVisualSource} UrlSource */
/** @typedef {import('./wire-records.js').SwitchSceneObsAction} SwitchSceneAction */
/** @typedef {import('./wire-records.js').SourceVisibilityObsAction} SourceVisibilityAction */
/** @typedef {import('./wire-records.js').FilterEnabledObsAction} FilterEnabledAction */
/** @typedef {import('./wire-records.js').Rect} StageRect */

/**
 * The front end's own names for words and parts of the records above.
 * @typedef {FileSource['kind']} MediaKind
 * @typedef {ChatCommandTrigger['roles'][number]} Role
 * @typedef {Trigger['type']} TriggerType
 * @typedef {ObsAction['type']} ObsActionType
 * @typedef {Settings['playMode']} PlayMode
 * @typedef {Settings['streamApp']} StreamApp
 * @typedef {StageSettings['tipLinkMode']} TipLinkMode
 * @typedef {ManualSource | HotkeySource | RemoteSource | ApiSource} PlainSource a play from the app itself
 */

/**
 * Settings keys to change: a part record may give only the keys it changes (merged key by key),
 * lists and plain values replace.
 * @typedef {{ [K in keyof Settings]?: Settings[K] extends readonly unknown[] ? Settings[K] : Settings[K] extends object ? Partial<Settings[K]> : Settings[K] }} SettingsPatch
 */

/**
 * @typedef {import('../shared/api-error.js').ApiError} ApiError
 * @typedef {{ seq: number, tip: Tip }} TipAlert
 * @typedef {{ seq: number, tip: Tip, at: number }} TipFeedEntry
 * @typedef {import('../shared/voices.js').Voice} Voice
 */

export {
  Animations,
  CardColors,
  LicenseWords,
  LookAnimations,
  ObsActionTypes,
  PlayModes,
  Positions,
  Presets,
  Ranges,
  Roles,
  TextEffectStyles,
  TriggerTypes,
} from './wire-records.js';
