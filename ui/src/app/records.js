// @ts-check
// The back end's JSON records as it writes them, every key named. The streamer record is the tip
// service's own and may carry more.

/**
 * @typedef {{ state: 'off' | 'connecting' | 'connected' | 'error' | (string & {}), detail: string }} ServiceStatus
 *   the state word belongs to the connection's owner; `detail` is empty when there is nothing to say
 * @typedef {{ version: string, notes: string }} UpdateInfo
 * @typedef {{ name: string, isDefault: boolean, isVirtual: boolean }} AudioDevice
 * @typedef {{ outputs: AudioDevice[], inputs: AudioDevice[], missing: string[] }} DeviceList
 *
 * @typedef {object} Status
 * @property {number} overlayClients
 * @property {string} overlayUrl
 * @property {string} serverBase address of the local server, the base of every media address
 * @property {string | null} remoteUrl null while the phone remote is off
 * @property {string | null} remoteError why the phone remote, while on, has no link ("err.remote.noNetwork")
 * @property {ServiceStatus} twitch
 * @property {ServiceStatus} obs
 * @property {ServiceStatus} streamelements
 * @property {ServiceStatus} streamlabs
 * @property {ServiceStatus} voiceChat
 * @property {UpdateInfo | null} update
 * @property {string | null} upgradeRequired the lowest app version the tip service still takes
 * @property {boolean} obsStreaming
 * @property {number} queueLen
 * @property {string[]} playing ids of the cards playing now
 * @property {string | null} bindingRedemptionFor
 * @property {Record<string, string>} hotkeyErrors card id, "__panic", "__pause" or "__random:{i}" to its error key
 * @property {string | null} serverError
 * @property {string | null} overlayAudio
 * @property {DeviceList} audio
 * @property {boolean} paused
 * @property {MovedAside[]} movedAside damaged data files the start moved aside
 * @property {string | null} launchAtLoginError why the launch-at-login entry could not be made or removed
 */

/**
 * A file's name and the full path of its kept copy; for settings.json how much came back ("copy":
 * its last good copy, "missing": the file was gone and its copy came back, "some": what still read,
 * `fromCopy` naming what came from an older copy and `reset` the rest), for library.json the cards
 * of the kept copy a bring-back would add (`beside` of them next to a changed card of their id),
 * the records too damaged to read, whether an earlier start kept it, and what the streamer chose.
 * @typedef {{ file: string, kept: string, recovered: 'copy' | 'missing' | 'some' | '' | (string & {}), reset: string[], fromCopy: string[], cards: number, beside: number, unreadable: number, earlier: boolean, decided: 'broughtBack' | 'declined' | '' | (string & {}), broughtBack: number }} MovedAside
 */

/**
 * The parts of a card, each as the back end writes it: every key present, optional ones as null
 * (except where said).
 * @typedef {'image' | 'video'} MediaKind
 * @typedef {object} SoundSpec
 * @property {string} file a file name in the media folder
 * @property {number} volume 0 to 1
 * @property {number} gainDb
 * @property {number} startMs
 * @property {number | null} endMs null: play to the end of the file
 * @property {number} durationMs the file's length, 0 when unknown
 *
 * @typedef {{ color: 'auto' | (string & {}), similarity: number, smoothness: number }} ChromaKey
 * @typedef {{ type: 'file', file: string, kind: MediaKind }} FileSource a file in the media folder
 * @typedef {{ type: 'preset', preset: string, param: string | null }} PresetSource a built-in effect
 * @typedef {{ type: 'url', url: string, kind: MediaKind }} UrlSource a web address
 * @typedef {FileSource | PresetSource | UrlSource} VisualSource
 * @typedef {object} VisualSpec
 * @property {VisualSource} source
 * @property {string} animation "pop" and the like; any word is kept
 * @property {string} position "random" and the like; any word is kept
 * @property {number} [x] left out when none
 * @property {number} [y] left out when none
 * @property {number} scale
 * @property {number | null} durationMs null: the engine picks the time
 * @property {ChromaKey | null} chromaKey
 *
 * @typedef {{ template: string, style: 'caption' | 'impact' | 'bubble' | (string & {}) }} TextSpec the caption
 * @typedef {{ template: string, voice: string, volume: number }} TtsSpec `voice` empty: the default voice
 * @typedef {{ source: string, author: string, license: string, url: string }} LicenseInfo
 *
 * A text effect's look: only the values chosen are present, the rest fall back to the style's.
 * @typedef {object} Look
 * @property {string} [preset] "classic", "paper", "dark", "neon", "candy", "minimal"
 * @property {string} [bg] "#rrggbb"
 * @property {string} [fg]
 * @property {string} [accent]
 * @property {string} [font] "baloo", "inter", "mono", "marker"
 * @property {string} [size] "s", "m", "l"
 * @property {string} [pos] "top", "middle", "bottom"
 * @property {string} [anim] "slide", "pop", "fade", "type"
 * @property {number} [dur] whole seconds
 * @property {string} [sound] "style", "none" or "card:" and a card id
 * @property {boolean} [showName] absent counts as true
 *
 * @typedef {'sub' | 'vip' | 'mod'} Role
 * @typedef {{ type: 'chatCommand', command: string, roles: Role[] }} ChatCommandTrigger `roles` empty: every chatter
 * @typedef {{ type: 'chatKeyword', keyword: string, roles: Role[] }} ChatKeywordTrigger
 * @typedef {{ type: 'entrance', user: string }} EntranceTrigger
 * @typedef {{ type: 'cheer', minBits: number, maxBits: number | null }} CheerTrigger
 * @typedef {{ type: 'channelPoints', rewardId: string, label: string }} ChannelPointsTrigger
 * @typedef {{ type: 'sub', includeGifts: boolean }} SubTrigger
 * @typedef {{ type: 'raid', minViewers: number }} RaidTrigger
 * @typedef {{ type: 'tip', minAmount: number, maxAmount: number | null }} TipTrigger
 * @typedef {ChatCommandTrigger | ChatKeywordTrigger | EntranceTrigger | CheerTrigger | ChannelPointsTrigger | SubTrigger | RaidTrigger | TipTrigger} Trigger
 * @typedef {Trigger['type']} TriggerType
 *
 * @typedef {{ type: 'switchScene', scene: string, revert: boolean }} SwitchSceneAction
 * @typedef {{ type: 'sourceVisibility', scene: string, source: string, visible: boolean, revert: boolean }} SourceVisibilityAction
 * @typedef {{ type: 'filterEnabled', source: string, filter: string, enabled: boolean, revert: boolean }} FilterEnabledAction
 * @typedef {SwitchSceneAction | SourceVisibilityAction | FilterEnabledAction} ObsAction
 * @typedef {ObsAction['type']} ObsActionType
 *
 * @typedef {'yellow' | 'pink' | 'sky' | 'tan' | 'orange' | 'mint'} CardColor
 */

/**
 * @typedef {object} Item one library card, as the back end sends it: every key but `look` present
 * @property {string} id
 * @property {string} name
 * @property {string} emoji
 * @property {CardColor | (string & {})} color
 * @property {string[]} tags
 * @property {boolean} favorite
 * @property {SoundSpec | null} sound
 * @property {VisualSpec | null} visual
 * @property {TextSpec | null} text
 * @property {Look} [look] left out when the card has none
 * @property {string | null} hotkey
 * @property {Trigger[]} triggers
 * @property {number} cooldownSecs
 * @property {number} userCooldownSecs
 * @property {LicenseInfo | null} license
 * @property {TtsSpec | null} tts
 * @property {ObsAction[]} obsActions
 * @property {number} createdAt ms since the Unix epoch; 0: not yet saved
 */

/**
 * The parts of the settings record, every key always present.
 * @typedef {'overlap' | 'queue' | 'interrupt'} PlayMode
 * @typedef {'obs' | 'streamlabs' | 'meld' | 'xsplit' | 'twitchstudio' | 'other'} StreamApp
 * @typedef {'off' | 'afterAlerts' | 'always'} TipLinkMode
 * @typedef {object} AudioSettings
 * @property {'overlay' | 'device'} stream where stream audio goes: the overlay page or a device
 * @property {string | null} streamDevice an empty name is a name, not "no device"
 * @property {boolean} monitor
 * @property {string | null} monitorDevice
 * @property {number} monitorVolume
 * @property {{ name: string, server: string, input: boolean }[]} serverNames the sound server's own
 *   names of the chosen devices, kept by the back end (what a save sends here is ignored)
 * @typedef {{ enabled: boolean, outputDevice: string | null, micDevice: string | null, micVolume: number, memeVolume: number }} VoiceChatSettings
 * @typedef {{ enabled: boolean, channel: string }} TwitchSettings
 * @typedef {{ url: string, password: string }} ObsSettings
 * @typedef {{ enabled: boolean, token: string }} RemoteSettings
 * @typedef {{ streamelementsToken: string, streamlabsToken: string, trunePlayer: boolean, truneTts: boolean, currency: string }} TipSettings
 * @typedef {{ blockedWords: string[], maxChars: number, voice: string }} TtsSettings
 * @typedef {{ hotkey: string, tag: string }} RandomHotkey
 * @typedef {{ x: number, y: number, w: number, h: number, label: string }} StageRect a keep-clear zone, in fractions of the stage
 * @typedef {object} StageSettings
 * @property {number} safeMargin
 * @property {StageRect[]} avoid
 * @property {string} previewBackground
 * @property {string | null} previewImage a "data:" URI as sent, or the name of a file in the media folder
 * @property {'landscape' | 'portrait'} canvas
 * @property {boolean} comboEnabled
 * @property {TipLinkMode} tipLinkMode
 * @property {boolean} tipLinkQr
 * @property {boolean} credit
 * @typedef {{ title: string, amount: number }} StreamGoal `amount` in minor units of the account's currency
 * @typedef {object} StreamPreset null parts leave that part of the tip page as it is
 * @property {string} id
 * @property {string} name
 * @property {string} title
 * @property {string[] | null} items null: every menu item is on sale
 * @property {StreamGoal | null} goal
 * @property {string | null} moderation
 * @property {boolean | null} approveMessages
 */

/**
 * @typedef {object} Settings the whole settings record; saves send it whole
 * @property {string} language
 * @property {boolean} shareUsageData
 * @property {string} analyticsInstall
 * @property {number} overlayPort
 * @property {AudioSettings} audio
 * @property {number} masterVolume
 * @property {PlayMode} playMode
 * @property {number} maxQueue
 * @property {string | null} panicHotkey
 * @property {string | null} pauseHotkey
 * @property {RandomHotkey[]} randomHotkeys
 * @property {TwitchSettings} twitch
 * @property {ObsSettings} obs
 * @property {RemoteSettings} remote
 * @property {string} freesoundKey
 * @property {string} giphyKey
 * @property {string[]} blockedUsers
 * @property {boolean} safeMode
 * @property {number} viewerLimitSecs
 * @property {Role[]} cooldownExemptRoles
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
 * @property {StreamApp} streamApp
 * @property {StreamPreset[]} streamPresets
 * @property {string | null} streamPresetSelected
 * @property {number} streamsEnded
 * @property {number} activeDays
 * @property {string} playDay "YYYY-MM-DD"
 * @property {number} playDayPlays
 * @property {boolean} feedbackPromptDone
 */

/**
 * Settings keys to change: a part record may give only the keys it changes (merged key by key),
 * lists and plain values replace.
 * @typedef {{ [K in keyof Settings]?: Settings[K] extends readonly unknown[] ? Settings[K] : Settings[K] extends object ? Partial<Settings[K]> : Settings[K] }} SettingsPatch
 */

/**
 * What started a play, as the activity entry records it.
 * @typedef {{ type: 'manual' } | { type: 'hotkey' } | { type: 'remote' } | { type: 'api' }} PlainSource
 * @typedef {object} TwitchSource a chat event
 * @property {'twitch'} type
 * @property {string} user login name
 * @property {string} kind "chat", "cheer", "redemption", "sub", "gift", "raid", "entrance"
 * @property {number | null} amount bits, months, gifted subscriptions or raid viewers
 * @property {string | null} message
 * @property {string} [displayName] left out when empty
 * @typedef {{ type: 'tip', provider: string, user: string, amount: number | null, currency: string, message: string | null }} TipSource
 *   `amount` in major units
 * @typedef {{ type: 'trune', seq: number, user: string, amount: number, currency: string, message: string | null, test: boolean }} TruneSource
 *   a tip of the tip service, `amount` in minor units
 * @typedef {PlainSource | TwitchSource | TipSource | TruneSource} PlaySource
 *
 * @typedef {object} PlayLogEntry one activity entry
 * @property {number} at
 * @property {string | null} itemId
 * @property {string} itemName
 * @property {PlaySource} source
 * @property {string} outcome
 * @property {string} detail
 */

/**
 * A tip as the tip service sends it; the keys after `flags` are left out when empty.
 * @typedef {object} Tip
 * @property {string} id
 * @property {string} itemId
 * @property {number} amount minor units of `currency`
 * @property {string} currency
 * @property {string} name
 * @property {string} message
 * @property {string} moderation only "clean" and "approved" let the message be spoken
 * @property {boolean} test
 * @property {string} at the service's time stamp, as text
 * @property {string[]} [flags]
 * @property {'' | 'meme' | 'text' | (string & {})} [kind] "text": a text effect, else a card
 * @property {string} [style]
 * @property {string} [text]
 * @property {string} [itemName]
 * @property {boolean} [tts]
 * @property {Look} [look]
 *
 * @typedef {{ seq: number, tip: Tip, at: number, flags: string[], refundRequired?: boolean }} HeldTip
 * @typedef {{ seq: number, tip: Tip, at: number, reason: string }} FailedTip
 * @typedef {object} LiveSession
 * @property {'live' | 'reconnecting' | 'ended'} state
 * @property {string | null} sessionId
 * @property {number | null} startedAt
 * @property {number | null} lastSeenAt
 * @property {boolean} paused
 * @property {number} [graceEndsAt]
 * @property {number} [endedAt]
 * @property {string} [endReason]
 *
 * @typedef {object} LiveStatus the tip session as the back end holds it
 * @property {'off' | 'connecting' | 'online' | 'authError' | 'error'} state
 * @property {LiveSession | null} session
 * @property {'this' | 'other' | 'none'} player which app plays the tips
 * @property {string | null} playerName
 * @property {number} queued
 * @property {HeldTip[]} held
 * @property {FailedTip[]} failed
 * @property {string | null} lastError
 * @property {number | null} lastAlertAt
 * @property {{ min: string, url: string } | null} upgradeRequired
 */

/**
 * @typedef {import('../shared/api-error.js').ApiError} ApiError
 *
 * The streamer's account on the tip service, as the service sends it.
 * @typedef {object} StreamerRecord
 * @property {string | null} slug the tip page's link name
 * @property {string | null} displayName
 * @property {string} [email]
 * @property {string} [deviceId]
 * @property {number | null} fromPrice the lowest menu price, minor units
 * @property {{ status?: 'active' | (string & {}), chargesEnabled: boolean, currency?: string | null }} connect `currency` in any case, left out before a payout account is connected
 * @property {{ count: number, items: MenuItem[], version: number, updatedAt: string }} menu
 * @property {StreamerSettings} settings
 * @property {number} waitingUpdate paid effects that wait for an application update
 *
 * @typedef {object} MenuItem an entry of the tip menu
 * @property {string} id
 * @property {string} [kind] "text": a text effect, else a card
 * @property {string} name
 * @property {string | null} emoji
 * @property {string | null} thumb
 * @property {number} price minor units
 * @property {boolean} [enabled]
 * @property {string} [style]
 * @property {boolean} [tts]
 * @property {Look} [look]
 *
 * @typedef {object} StreamerSettings
 * @property {number} minAmount the lowest price the streamer allows, minor units
 * @property {'off' | 'auto' | 'hold'} messages
 * @property {'auto' | 'hold'} [previousMessages]
 * @property {'off' | 'low' | 'medium' | 'high'} [moderationLevel] missing counts as "medium"
 * @property {string[]} stopWords
 * @property {string[]} [allowWords]
 * @property {number} [ttsPrice]
 * @property {'on' | 'off'} [textEffects]
 * @property {{ goal?: { title: string, target: number, since: number } }} widgets `target` in minor units, `since` in seconds
 * @property {string} language
 * @typedef {{ seq: number, tip: Tip }} TipAlert
 * @typedef {{ seq: number, tip: Tip, at: number }} TipFeedEntry
 * @typedef {{ itemId: string, name: string, emoji: string, file: string, visual: string | null }} PackMeme `visual`: a file name in the packs' media folder
 * @typedef {object} PackInfo a built-in pack as `list_packs` lists it
 * @property {string} id
 * @property {string} name in the pack's own language
 * @property {string} nameEn
 * @property {string} emoji
 * @property {string[]} languages empty: a pack for everyone
 * @property {string} description
 * @property {boolean} vodSafe
 * @property {PackMeme[]} memes
 * @property {number} installed how many of its cards the library holds
 * @typedef {object} OnlineResult one search hit
 * @property {'freesound' | 'giphy'} provider
 * @property {string} id
 * @property {string} title
 * @property {string} author
 * @property {string} license "CC0", "CC-BY", "CC-BY-NC", "GIPHY" and the like
 * @property {string} pageUrl
 * @property {string} previewUrl
 * @property {string} downloadUrl
 * @property {'sound' | 'image' | (string & {})} kind
 * @property {number | null} durationMs
 * @typedef {import('../shared/voices.js').Voice} Voice
 */

export {};
