// @ts-check
// The value `useApp()` hands to outside callers and tests, and the slices the screens read: the
// provider's copy of the back end's records and the shared operations on them.

/**
 * @typedef {import('./records.js').Item} Item
 * @typedef {import('./records.js').Settings} Settings
 * @typedef {import('./records.js').SettingsPatch} SettingsPatch
 * @typedef {import('./records.js').Status} Status
 * @typedef {import('./records.js').PlayLogEntry} PlayLogEntry
 * @typedef {import('./records.js').LiveStatus} LiveStatus
 * @typedef {import('./records.js').StreamerRecord} StreamerRecord
 * @typedef {import('./records.js').ApiError} ApiError
 * @typedef {import('./records.js').TipFeedEntry} TipFeedEntry
 *
 * @typedef {'info' | 'ok' | 'error'} Tone
 * @typedef {{ label: string, run: () => void }} ToastAction
 * @typedef {{ id: number, text: string, tone: Tone, action?: ToastAction, detail?: string, undo?: boolean, takeFocus?: boolean }} Toast  `undo`: its action is what Ctrl+Z runs; `takeFocus`: its action takes a focus the page holds as it comes
 * @typedef {object} NotifyOptions
 * @property {number} [ms]
 * @property {ToastAction} [action]
 * @property {boolean} [report]
 * @property {string} [detail] the other side's own words, behind "Details"
 * @property {boolean} [undo] the action undoes what the toast tells, and Ctrl+Z runs it too
 * @property {boolean} [takeFocus] the action takes the focus as the toast comes, when the page holds it (its control went with what the toast tells)
 * @property {() => HTMLElement | null | undefined} [focusTo] where the focus goes when the toast ends with the focus in it
 * @property {(held: boolean) => void} [onHold] told when the focus or the pointer comes in (true) and when both have left
 * @typedef {{ kind: 'bug' | 'idea' | 'other' | (string & {}), context: string, errorText?: string }} FeedbackDraft what the feedback dialog opens with
 * @typedef {import('../i18n/translate.js').Translator} Translate
 */

/**
 * The provider's current values for callbacks that run later than the render that made them.
 * @typedef {{ items: Item[], settings: Settings | null, status: Status | null, streamer: StreamerRecord | null, t: Translate }} Latest
 * @typedef {import('react').RefObject<Latest>} LatestRef
 */

/**
 * The shared operations: the object and every function in it keep one identity for the
 * provider's lifetime (`useActions()`).
 * @typedef {object} AppActions
 * @property {(view: string) => void} go
 * @property {(item: Item) => Promise<Item | undefined>} saveItem a failure is toasted and resolves undefined
 * @property {(ids: string[], options?: { focusTo?: () => HTMLElement | null | undefined, takeFocus?: boolean }) => Promise<boolean>} deleteItems the delete flow with undo; `focusTo` is where the focus goes when its toast ends with the focus in it (the board's cards by default)
 * @property {(ids: string[]) => Promise<void>} reorderItems
 * @property {(next: Settings) => Promise<Settings | undefined>} saveSettings what differs from the shown record, merged into the newest one, one save after the other; a failure is toasted and resolves undefined
 * @property {(patch: SettingsPatch) => Promise<Settings | undefined>} patchSettings only the keys given, merged into the newest record (objects key by key)
 * @property {(settings: Settings) => void} acceptSettings takes a record another command returned
 * @property {(message: string) => Promise<boolean>} confirm
 * @property {(items: Item[]) => void} addItems new cards appended, known ones replaced in place
 * @property {(items: Item[] | ((items: Item[]) => Item[])) => void} setItems
 * @property {(id: string) => Promise<void>} play
 * @property {(item: Item) => Promise<void>} playDraft
 * @property {() => Promise<unknown>} stopAll
 * @property {(text: string, tone?: Tone, options?: NotifyOptions) => number} notify answers the toast's id
 * @property {() => boolean} undoLast runs the newest undo a toast offers; false when none is shown
 * @property {(id: number) => void} endToast ends a toast as its time would
 * @property {<T>(operation: () => Promise<T>) => Promise<T | undefined>} guard never rejects: a failure is toasted
 * @property {(failure: unknown, fallback: string) => void} reportError
 * @property {(record: StreamerRecord | null) => void} setStreamer
 * @property {() => Promise<void>} refreshStreamer
 * @property {(open: boolean) => void} setTipsViewOpen
 * @property {(id: string) => () => void} editorOpened marks a card's editor open until the returned call
 * @property {() => void} openOnboarding
 * @property {(options?: { kind?: string, context?: string, errorText?: string }) => void} openFeedback
 * @property {boolean} isMain whether this is the main window
 */

/**
 * The tip session (`useLive()`).
 * @typedef {object} LiveSlice
 * @property {LiveStatus | null} live
 * @property {boolean} signedIn whether the app holds a device credential for the tip service
 * @property {TipFeedEntry[]} tipFeed newest first
 */

/**
 * The streamer account (`useStreamer()`).
 * @typedef {object} StreamerSlice
 * @property {StreamerRecord | null} streamer
 * @property {ApiError | null} streamerError
 */

/**
 * The records each of their own slice (`useLibrary()`, `useSettings()`, `useStatus()`,
 * `useActivity()`, `useView()`), and what only the facade carries.
 * @typedef {object} AppRecords
 * @property {Item[]} items the library in board order
 * @property {Settings | null} settings null until loaded
 * @property {Status | null} status
 * @property {PlayLogEntry[]} activity newest first
 * @property {Toast[]} toasts
 * @property {Translate} t the translator of the current language
 * @property {string} view the main view shown
 * @property {boolean} tipsEnabled
 */

/**
 * Every slice joined: what `useApp()` hands out.
 * @typedef {AppRecords & LiveSlice & StreamerSlice & AppActions} AppContextValue
 */

export {};
