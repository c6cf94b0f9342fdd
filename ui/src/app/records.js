// @ts-check
// The back end's JSON records as the front end reads them. Only the fields the screens use are
// named; a record may carry more.

/**
 * @typedef {{ state: 'off' | 'connecting' | 'connected' | 'error', detail?: string }} ServiceStatus
 * @typedef {{ version: string, notes?: string }} UpdateInfo
 * @typedef {{ name: string, isDefault: boolean, isVirtual: boolean }} AudioDevice
 * @typedef {{ outputs: AudioDevice[], inputs: AudioDevice[], missing: string[] }} DeviceList
 *
 * @typedef {object} Status
 * @property {number} overlayClients
 * @property {string} overlayUrl
 * @property {string} serverBase address of the local server, the base of every media address
 * @property {string} [remoteUrl]
 * @property {ServiceStatus} twitch
 * @property {ServiceStatus} obs
 * @property {ServiceStatus} streamelements
 * @property {ServiceStatus} streamlabs
 * @property {ServiceStatus} voiceChat
 * @property {UpdateInfo | null} update
 * @property {{ min: string } | null} upgradeRequired
 * @property {boolean} obsStreaming
 * @property {number} queueLen
 * @property {string[]} playing ids of the cards playing now
 * @property {string | null} bindingRedemptionFor
 * @property {Record<string, string>} hotkeyErrors card id or settings key to its error text
 * @property {string | null} serverError
 * @property {string | null} overlayAudio
 * @property {DeviceList} audio
 * @property {boolean} paused
 */

/**
 * @typedef {object} Item one library card
 * @property {string} id
 * @property {string} name
 * @property {string} [emoji]
 * @property {'yellow' | 'pink' | 'sky' | 'tan' | 'orange' | 'mint' | string} [color]
 * @property {string[]} tags
 * @property {boolean} [favorite]
 * @property {object | null} [sound]
 * @property {object | null} [visual]
 * @property {object | null} [text]
 * @property {object} [look]
 * @property {string | null} [hotkey]
 * @property {object[]} [triggers]
 * @property {number} [cooldownSecs]
 * @property {number} [userCooldownSecs]
 * @property {{ source?: string, author?: string, license?: string, url?: string } | null} [license]
 * @property {object | null} [tts]
 * @property {object[]} [obsActions]
 * @property {number} [createdAt]
 */

/**
 * @typedef {object} Settings the whole settings record; saves send it whole
 * @property {string} language
 * @property {boolean} onboarded
 * @property {boolean} tipsEnabled
 * @property {boolean} feedbackPromptDone
 * @property {number} [streamsEnded]
 * @property {number} [activeDays]
 * @property {string} streamApp
 * @property {{ stream: string, monitor: boolean | string, [key: string]: unknown }} audio
 * @property {boolean} [safeMode]
 * @property {string} [packCleanup]
 * @property {string | null} [panicHotkey]
 * @property {string | null} [pauseHotkey]
 * @property {Record<string, any>} [stage]
 */

/**
 * @typedef {object} PlayLogEntry one activity entry
 * @property {number} at
 * @property {string | null} itemId
 * @property {string} itemName
 * @property {{ type: string, [key: string]: unknown }} source
 * @property {string} outcome
 * @property {string} detail
 */

/**
 * @typedef {{ seq: number, user?: string, name?: string, amount: number, currency: string, message?: string, [key: string]: unknown }} Tip
 * @typedef {object} LiveStatus the tip session as the back end holds it
 * @property {'off' | 'connecting' | 'connected' | 'error' | string} state
 * @property {object | null} session
 * @property {string} player
 * @property {string | null} playerName
 * @property {number} queued
 * @property {Tip[]} held
 * @property {Tip[]} failed
 * @property {string | null} lastError
 * @property {number | null} lastAlertAt
 * @property {object | null} upgradeRequired
 */

/**
 * @typedef {{ code: string, message: string }} ApiError
 * @typedef {{ connect?: { currency?: string, [key: string]: unknown }, settings?: { language?: string, [key: string]: unknown }, [key: string]: any }} StreamerRecord
 * @typedef {{ seq: number, tip: Tip, [key: string]: unknown }} TipAlert
 * @typedef {{ seq: number, tip: Tip, at: number }} TipFeedEntry
 * @typedef {{ id: string, name: string, installed?: number, [key: string]: unknown }} PackInfo
 * @typedef {{ provider: 'freesound' | 'giphy', id: string, title?: string, [key: string]: unknown }} OnlineResult
 * @typedef {{ name: string, language: string }} Voice
 */

export {};
