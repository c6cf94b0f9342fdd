// @ts-check
// Written by the records tool (tools/records) from the back end's key tables: the records the windows read,
// exactly as the back end writes them. Not edited by hand: the build writes it again, and
// ui_contract fails while it differs from what the tool writes.

/**
 * @typedef {object} ApiSource
 * @property {'api'} type
 */

/**
 * @typedef {object} AudioDevice
 * @property {string} name
 * @property {boolean} isDefault
 * @property {boolean} isVirtual
 */

/**
 * @typedef {object} AudioSettings
 * @property {'overlay' | 'device'} stream
 * @property {string | null} streamDevice
 * @property {boolean} monitor
 * @property {string | null} monitorDevice
 * @property {number} monitorVolume
 * @property {Array<DeviceServerName>} serverNames
 */

/**
 * @typedef {object} BroughtBackCardsAnswer
 * @property {Array<Item>} items
 * @property {number} beside
 */

/**
 * @typedef {object} BuiltinKeys
 * @property {boolean} freesound
 * @property {boolean} giphy
 */

/**
 * @typedef {object} ChromaKey
 * @property {string} color
 * @property {number} similarity
 * @property {number} smoothness
 */

/**
 * @typedef {object} DeletedItemsAnswer
 * @property {string | null} batch
 * @property {Array<Item>} items
 * @property {number} undoMs
 */

/**
 * @typedef {object} DeviceList
 * @property {Array<AudioDevice>} outputs
 * @property {Array<AudioDevice>} inputs
 * @property {Array<string>} missing
 * @property {boolean} serverAway
 */

/**
 * @typedef {object} DeviceServerName
 * @property {string} name
 * @property {string} server
 * @property {boolean} input
 */

/**
 * @typedef {object} DispatchResult
 * @property {number} matched
 * @property {Array<string>} outcomes
 */

/**
 * @typedef {object} FailedTip
 * @property {number} seq
 * @property {Tip} tip
 * @property {number} at
 * @property {string} reason
 */

/**
 * @typedef {object} FeedbackAnswer
 * @property {boolean} duplicate
 */

/**
 * @typedef {object} GoalWidget
 * @property {string} title
 * @property {number} target
 * @property {number} since
 */

/**
 * @typedef {object} HeldTip
 * @property {number} seq
 * @property {Tip} tip
 * @property {number} at
 * @property {Array<string>} flags
 * @property {boolean} [refundRequired]
 */

/**
 * @typedef {object} HotkeySource
 * @property {'hotkey'} type
 */

/**
 * @typedef {object} ImportAnswer
 * @property {Array<Item>} items
 * @property {Array<string>} errors
 */

/**
 * @typedef {object} Item
 * @property {string} id
 * @property {string} name
 * @property {string} emoji
 * @property {string} color
 * @property {Array<string>} tags
 * @property {boolean} favorite
 * @property {SoundSpec | null} sound
 * @property {VisualSpec | null} visual
 * @property {TextSpec | null} text
 * @property {Look} [look]
 * @property {string | null} hotkey
 * @property {Array<Trigger>} triggers
 * @property {number} cooldownSecs
 * @property {number} userCooldownSecs
 * @property {LicenseInfo | null} license
 * @property {TtsSpec | null} tts
 * @property {Array<ObsAction>} obsActions
 * @property {number} createdAt
 */

/**
 * @typedef {object} ItemsAnswer
 * @property {Array<Item>} items
 */

/**
 * @typedef {object} LicenseInfo
 * @property {string} source
 * @property {string} author
 * @property {string} license
 * @property {string} url
 */

/**
 * @typedef {object} LiveSession
 * @property {'live' | 'reconnecting' | 'ended'} state
 * @property {string | null} sessionId
 * @property {number | null} startedAt
 * @property {number | null} lastSeenAt
 * @property {boolean} paused
 * @property {number} [graceEndsAt]
 * @property {number} [endedAt]
 * @property {string} [endReason]
 */

/**
 * @typedef {object} LiveStatus
 * @property {'off' | 'connecting' | 'online' | 'authError' | 'error'} state
 * @property {LiveSession | null} session
 * @property {'this' | 'other' | 'none'} player
 * @property {string | null} playerName
 * @property {number} queued
 * @property {Array<HeldTip>} held
 * @property {Array<FailedTip>} failed
 * @property {string | null} lastError
 * @property {number | null} lastAlertAt
 * @property {UpgradeInfo | null} upgradeRequired
 */

/**
 * @typedef {object} Look
 * @property {string} [preset]
 * @property {string} [bg]
 * @property {string} [fg]
 * @property {string} [accent]
 * @property {string} [font]
 * @property {string} [size]
 * @property {string} [pos]
 * @property {string} [anim]
 * @property {number} [dur]
 * @property {string} [sound]
 * @property {boolean} [showName]
 */

/**
 * @typedef {object} ManualSource
 * @property {'manual'} type
 */

/**
 * @typedef {object} MenuItem
 * @property {string} id
 * @property {string} [kind]
 * @property {string} name
 * @property {string | null} emoji
 * @property {string | null} thumb
 * @property {number} price
 * @property {boolean} [enabled]
 * @property {string} [style]
 * @property {boolean} [tts]
 * @property {Look} [look]
 */

/**
 * @typedef {object} MovedAside
 * @property {string} file
 * @property {string} kept
 * @property {string} recovered
 * @property {Array<string>} reset
 * @property {Array<string>} fromCopy
 * @property {number} cards
 * @property {number} beside
 * @property {number} unreadable
 * @property {boolean} earlier
 * @property {string} decided
 * @property {number} broughtBack
 * @property {number} orphans
 * @property {number} orphansAdded
 */

/**
 * @typedef {object} FilterEnabledObsAction
 * @property {'filterEnabled'} type
 * @property {string} source
 * @property {string} filter
 * @property {boolean} enabled
 * @property {boolean} revert
 * @property {string} [id]
 */

/**
 * @typedef {object} SourceVisibilityObsAction
 * @property {'sourceVisibility'} type
 * @property {string} scene
 * @property {string} source
 * @property {boolean} visible
 * @property {boolean} revert
 * @property {string} [id]
 */

/**
 * @typedef {object} SwitchSceneObsAction
 * @property {'switchScene'} type
 * @property {string} scene
 * @property {boolean} revert
 * @property {string} [id]
 */

/**
 * @typedef {object} ObsOverlayCheck
 * @property {Array<string>} sources
 * @property {boolean} inProgram
 * @property {boolean} audioToObs
 * @property {boolean} muted
 * @property {boolean} shutdownWhenHidden
 * @property {Array<string>} problems
 * @property {Array<ObsStaleName>} staleNames
 * @property {boolean} browserSource
 */

/**
 * @typedef {object} ObsPreview
 * @property {string} image
 * @property {PreviewCanvas} canvas
 * @property {Rect | null} overlayRect
 * @property {string} scene
 */

/**
 * @typedef {object} ObsSceneTarget
 * @property {string} name
 * @property {Array<ObsSourceTarget>} sources
 */

/**
 * @typedef {object} ObsSettings
 * @property {string} url
 * @property {string} password
 */

/**
 * @typedef {object} ObsSourceTarget
 * @property {string} name
 * @property {Array<string>} filters
 */

/**
 * @typedef {object} ObsStaleName
 * @property {string} itemId
 * @property {string} itemName
 * @property {string} kind
 * @property {string} name
 */

/**
 * @typedef {object} ObsTargets
 * @property {Array<ObsSceneTarget>} scenes
 */

/**
 * @typedef {object} OnlineResult
 * @property {string} provider
 * @property {string} id
 * @property {string} title
 * @property {string} author
 * @property {string} license
 * @property {string} pageUrl
 * @property {string} previewUrl
 * @property {string} downloadUrl
 * @property {string} kind
 * @property {number | null} durationMs
 */

/**
 * @typedef {object} OnlineSearchReply
 * @property {Array<OnlineResult>} results
 * @property {boolean} hasMore
 */

/**
 * @typedef {object} PackMeme
 * @property {string} itemId
 * @property {string} name
 * @property {string} emoji
 * @property {string} file
 * @property {string | null} visual
 */

/**
 * @typedef {object} PackSummary
 * @property {string} id
 * @property {string} name
 * @property {string} nameEn
 * @property {string} emoji
 * @property {Array<string>} languages
 * @property {string} description
 * @property {boolean} vodSafe
 * @property {Array<PackMeme>} memes
 * @property {number} installed
 */

/**
 * @typedef {object} PlayLogEntry
 * @property {number} at
 * @property {string | null} itemId
 * @property {string} itemName
 * @property {PlaySource} source
 * @property {string} outcome
 * @property {string} detail
 */

/**
 * @typedef {object} PreviewCanvas
 * @property {number} w
 * @property {number} h
 */

/**
 * @typedef {object} RandomHotkey
 * @property {string} hotkey
 * @property {string} tag
 */

/**
 * @typedef {object} Rect
 * @property {number} x
 * @property {number} y
 * @property {number} w
 * @property {number} h
 * @property {string} label
 * @property {string} [id]
 */

/**
 * @typedef {object} RemoteSettings
 * @property {boolean} enabled
 * @property {string} token
 */

/**
 * @typedef {object} RemoteSource
 * @property {'remote'} type
 */

/**
 * @typedef {object} SavedItemAnswer
 * @property {Item} saved
 * @property {Record<string, string>} hotkeyProblems
 */

/**
 * @typedef {object} SavedSettingsAnswer
 * @property {Settings} saved
 * @property {Record<string, string>} hotkeyProblems
 */

/**
 * @typedef {object} ServiceStatus
 * @property {string} state
 * @property {string} detail
 */

/**
 * @typedef {object} Settings
 * @property {string} language
 * @property {boolean} shareUsageData
 * @property {string} analyticsInstall
 * @property {number} overlayPort
 * @property {AudioSettings} audio
 * @property {number} masterVolume
 * @property {'overlap' | 'queue' | 'interrupt'} playMode
 * @property {number} maxQueue
 * @property {string | null} panicHotkey
 * @property {string | null} pauseHotkey
 * @property {Array<RandomHotkey>} randomHotkeys
 * @property {TwitchSettings} twitch
 * @property {ObsSettings} obs
 * @property {RemoteSettings} remote
 * @property {string} freesoundKey
 * @property {string} giphyKey
 * @property {Array<string>} blockedUsers
 * @property {boolean} safeMode
 * @property {number} viewerLimitSecs
 * @property {Array<'sub' | 'vip' | 'mod'>} cooldownExemptRoles
 * @property {TtsSettings} tts
 * @property {TipSettings} tips
 * @property {VoiceChatSettings} voiceChat
 * @property {boolean} checkUpdates
 * @property {number} maxClipSecs
 * @property {boolean} starterSeeded
 * @property {string} packsRevision
 * @property {string} packCleanup
 * @property {boolean} onboarded
 * @property {boolean} tipsEnabled
 * @property {boolean} launchAtLogin
 * @property {StageSettings} stage
 * @property {'obs' | 'streamlabs' | 'meld' | 'xsplit' | 'twitchstudio' | 'other'} streamApp
 * @property {Array<StreamPreset>} streamPresets
 * @property {string | null} streamPresetSelected
 * @property {number} streamsEnded
 * @property {number} activeDays
 * @property {string} playDay
 * @property {number} playDayPlays
 * @property {boolean} feedbackPromptDone
 */

/**
 * @typedef {object} SoundSpec
 * @property {string} file
 * @property {number} volume
 * @property {number} gainDb
 * @property {number} startMs
 * @property {number | null} endMs
 * @property {number} durationMs
 */

/**
 * @typedef {object} StageSettings
 * @property {number} safeMargin
 * @property {Array<Rect>} avoid
 * @property {string} previewBackground
 * @property {string | null} previewImage
 * @property {'landscape' | 'portrait'} canvas
 * @property {boolean} comboEnabled
 * @property {'off' | 'afterAlerts' | 'always'} tipLinkMode
 * @property {boolean} tipLinkQr
 * @property {boolean} credit
 */

/**
 * @typedef {object} Status
 * @property {number} overlayClients
 * @property {string} overlayUrl
 * @property {string} serverBase
 * @property {string | null} remoteUrl
 * @property {string | null} remoteError
 * @property {ServiceStatus} twitch
 * @property {ServiceStatus} obs
 * @property {ServiceStatus} streamelements
 * @property {ServiceStatus} streamlabs
 * @property {ServiceStatus} voiceChat
 * @property {UpdateInfo | null} update
 * @property {string | null} upgradeRequired
 * @property {boolean} obsStreaming
 * @property {number} queueLen
 * @property {Array<string>} playing
 * @property {string | null} bindingRedemptionFor
 * @property {Record<string, string>} hotkeyErrors
 * @property {string | null} serverError
 * @property {string | null} overlayAudio
 * @property {DeviceList} audio
 * @property {boolean} paused
 * @property {Array<MovedAside>} movedAside
 * @property {string | null} launchAtLoginError
 */

/**
 * @typedef {object} StreamGoal
 * @property {string} title
 * @property {number} amount
 */

/**
 * @typedef {object} StreamPreset
 * @property {string} id
 * @property {string} name
 * @property {string} title
 * @property {Array<string> | null} items
 * @property {StreamGoal | null} goal
 * @property {string | null} moderation
 * @property {boolean | null} approveMessages
 */

/**
 * @typedef {object} StreamerConnect
 * @property {string} [status]
 * @property {boolean} chargesEnabled
 * @property {string | null} [currency]
 */

/**
 * @typedef {object} StreamerMenu
 * @property {number} count
 * @property {Array<MenuItem>} items
 * @property {number} version
 * @property {string} updatedAt
 */

/**
 * @typedef {object} StreamerRecord
 * @property {string | null} slug
 * @property {string | null} displayName
 * @property {string} [email]
 * @property {string} [deviceId]
 * @property {number | null} fromPrice
 * @property {StreamerConnect} connect
 * @property {StreamerMenu} menu
 * @property {StreamerSettings} settings
 * @property {number} waitingUpdate
 */

/**
 * @typedef {object} StreamerSettings
 * @property {number} minAmount
 * @property {'off' | 'auto' | 'hold'} messages
 * @property {'auto' | 'hold'} [previousMessages]
 * @property {'off' | 'low' | 'medium' | 'high'} [moderationLevel]
 * @property {Array<string>} stopWords
 * @property {Array<string>} [allowWords]
 * @property {number} [ttsPrice]
 * @property {'on' | 'off'} [textEffects]
 * @property {StreamerWidgets} widgets
 * @property {string} language
 */

/**
 * @typedef {object} StreamerWidgets
 * @property {GoalWidget} [goal]
 */

/**
 * @typedef {object} TextSpec
 * @property {string} template
 * @property {string} style
 */

/**
 * @typedef {object} Tip
 * @property {string} id
 * @property {string} itemId
 * @property {number} amount
 * @property {string} currency
 * @property {string} name
 * @property {string} message
 * @property {string} moderation
 * @property {boolean} test
 * @property {string} at
 * @property {Array<string>} [flags]
 * @property {string} [kind]
 * @property {string} [style]
 * @property {string} [text]
 * @property {string} [itemName]
 * @property {boolean} [tts]
 * @property {Look} [look]
 */

/**
 * @typedef {object} TipSettings
 * @property {string} streamelementsToken
 * @property {string} streamlabsToken
 * @property {boolean} trunePlayer
 * @property {boolean} truneTts
 * @property {string} currency
 */

/**
 * @typedef {object} TipSource
 * @property {'tip'} type
 * @property {string} provider
 * @property {string} user
 * @property {number} amount
 * @property {string} currency
 * @property {string | null} message
 */

/**
 * @typedef {object} ChannelPointsTrigger
 * @property {'channelPoints'} type
 * @property {string} rewardId
 * @property {string} label
 * @property {string} [id]
 */

/**
 * @typedef {object} ChatCommandTrigger
 * @property {'chatCommand'} type
 * @property {string} command
 * @property {Array<'sub' | 'vip' | 'mod'>} roles
 * @property {string} [id]
 */

/**
 * @typedef {object} ChatKeywordTrigger
 * @property {'chatKeyword'} type
 * @property {string} keyword
 * @property {Array<'sub' | 'vip' | 'mod'>} roles
 * @property {string} [id]
 */

/**
 * @typedef {object} CheerTrigger
 * @property {'cheer'} type
 * @property {number} minBits
 * @property {number | null} maxBits
 * @property {string} [id]
 */

/**
 * @typedef {object} EntranceTrigger
 * @property {'entrance'} type
 * @property {string} user
 * @property {string} [id]
 */

/**
 * @typedef {object} RaidTrigger
 * @property {'raid'} type
 * @property {number} minViewers
 * @property {string} [id]
 */

/**
 * @typedef {object} SubTrigger
 * @property {'sub'} type
 * @property {boolean} includeGifts
 * @property {string} [id]
 */

/**
 * @typedef {object} TipTrigger
 * @property {'tip'} type
 * @property {number} minAmount
 * @property {number | null} maxAmount
 * @property {string} [id]
 */

/**
 * @typedef {object} TruneSource
 * @property {'trune'} type
 * @property {number} seq
 * @property {string} user
 * @property {number} amount
 * @property {string} currency
 * @property {string | null} message
 * @property {boolean} test
 */

/**
 * @typedef {object} TtsSettings
 * @property {Array<string>} blockedWords
 * @property {number} maxChars
 * @property {string} voice
 */

/**
 * @typedef {object} TtsSpec
 * @property {string} template
 * @property {string} voice
 * @property {number} volume
 */

/**
 * @typedef {object} TwitchSettings
 * @property {boolean} enabled
 * @property {string} channel
 */

/**
 * @typedef {object} TwitchSource
 * @property {'twitch'} type
 * @property {string} user
 * @property {string} kind
 * @property {number | null} amount
 * @property {string | null} message
 * @property {string} [displayName]
 */

/**
 * @typedef {object} UpdateInfo
 * @property {string} version
 * @property {string} notes
 */

/**
 * @typedef {object} UpgradeInfo
 * @property {string} min
 * @property {string} url
 */

/**
 * @typedef {object} FileVisualSource
 * @property {'file'} type
 * @property {string} file
 * @property {'image' | 'video'} kind
 */

/**
 * @typedef {object} PresetVisualSource
 * @property {'preset'} type
 * @property {string} preset
 * @property {string | null} param
 */

/**
 * @typedef {object} UrlVisualSource
 * @property {'url'} type
 * @property {string} url
 * @property {'image' | 'video'} kind
 */

/**
 * @typedef {object} VisualSpec
 * @property {VisualSource} source
 * @property {string} animation
 * @property {string} position
 * @property {number} [x]
 * @property {number} [y]
 * @property {number} scale
 * @property {number | null} durationMs
 * @property {ChromaKey | null} chromaKey
 */

/**
 * @typedef {object} VoiceChatSettings
 * @property {boolean} enabled
 * @property {string | null} outputDevice
 * @property {string | null} micDevice
 * @property {number} micVolume
 * @property {number} memeVolume
 */

/**
 * @typedef {object} VoiceEntry
 * @property {string} name
 * @property {string} language
 */

/**
 * @typedef {object} WidgetUrls
 * @property {string} goal
 * @property {string} top
 * @property {string} recent
 */

/** @typedef {FilterEnabledObsAction | SourceVisibilityObsAction | SwitchSceneObsAction} ObsAction */

/** @typedef {ApiSource | HotkeySource | ManualSource | RemoteSource | TipSource | TruneSource | TwitchSource} PlaySource */

/** @typedef {ChannelPointsTrigger | ChatCommandTrigger | ChatKeywordTrigger | CheerTrigger | EntranceTrigger | RaidTrigger | SubTrigger | TipTrigger} Trigger */

/** @typedef {FileVisualSource | PresetVisualSource | UrlVisualSource} VisualSource */

/** @typedef {PackSummary} PackInfo */

// The bounds the back end holds each number to, by record and key.
export const Ranges = {
  AudioSettings: {
    monitorVolume: { min: 0.0, max: 1.0 },
  },
  Settings: {
    overlayPort: { min: 1024, max: 65535 },
    masterVolume: { min: 0.0, max: 1.0 },
    maxQueue: { min: 1, max: 100 },
    viewerLimitSecs: { min: 0, max: 600 },
    maxClipSecs: { min: 1, max: 120 },
  },
  SoundSpec: {
    volume: { min: 0.0, max: 1.0 },
    gainDb: { min: -24.0, max: 12.0 },
  },
  StageSettings: {
    safeMargin: { min: 0.0, max: 0.4 },
  },
  TtsSettings: {
    maxChars: { min: 10, max: 500 },
  },
  VoiceChatSettings: {
    micVolume: { min: 0.0, max: 2.0 },
    memeVolume: { min: 0.0, max: 1.0 },
  },
};

/** @typedef {'pop' | 'slideUp' | 'slideDown' | 'fade' | 'zoomSpin' | 'bounce' | 'shake' | 'none'} Animation */
/** @type {Array<Animation>} */
export const Animations = ['pop', 'slideUp', 'slideDown', 'fade', 'zoomSpin', 'bounce', 'shake', 'none'];

/** @typedef {'yellow' | 'pink' | 'sky' | 'tan' | 'orange' | 'mint'} CardColor */
/** @type {Array<CardColor>} */
export const CardColors = ['yellow', 'pink', 'sky', 'tan', 'orange', 'mint'];

/** @typedef {'own' | 'CC0' | 'CC-BY' | 'CC-BY-NC' | 'GIPHY' | 'unknown'} LicenseWord */
/** @type {Array<LicenseWord>} */
export const LicenseWords = ['own', 'CC0', 'CC-BY', 'CC-BY-NC', 'GIPHY', 'unknown'];

/** @typedef {'slide' | 'pop' | 'fade' | 'type'} LookAnimation */
/** @type {Array<LookAnimation>} */
export const LookAnimations = ['slide', 'pop', 'fade', 'type'];

/** @type {Array<ObsAction['type']>} */
export const ObsActionTypes = ['switchScene', 'sourceVisibility', 'filterEnabled'];

/** @typedef {'overlap' | 'queue' | 'interrupt'} PlayModeWord */
/** @type {Array<PlayModeWord>} */
export const PlayModes = ['overlap', 'queue', 'interrupt'];

/** @typedef {'center' | 'top' | 'bottom' | 'left' | 'right' | 'topLeft' | 'topRight' | 'bottomLeft' | 'bottomRight' | 'random' | 'custom' | 'fullscreen'} Position */
/** @type {Array<Position>} */
export const Positions = [
  'center',
  'top',
  'bottom',
  'left',
  'right',
  'topLeft',
  'topRight',
  'bottomLeft',
  'bottomRight',
  'random',
  'custom',
  'fullscreen',
];

/** @typedef {'confetti' | 'emojiRain' | 'flash' | 'screenShake' | 'bigText' | 'hearts' | 'fireworks'} Preset */
/** @type {Array<Preset>} */
export const Presets = ['confetti', 'emojiRain', 'flash', 'screenShake', 'bigText', 'hearts', 'fireworks'];

/** @typedef {'sub' | 'vip' | 'mod'} RoleWord */
/** @type {Array<RoleWord>} */
export const Roles = ['sub', 'vip', 'mod'];

/** @typedef {'banner' | 'shout' | 'neon' | 'rainbow' | 'typewriter'} TextEffectStyle */
/** @type {Array<TextEffectStyle>} */
export const TextEffectStyles = ['banner', 'shout', 'neon', 'rainbow', 'typewriter'];

/** @type {Array<Trigger['type']>} */
export const TriggerTypes = ['chatCommand', 'chatKeyword', 'entrance', 'cheer', 'channelPoints', 'sub', 'raid', 'tip'];
