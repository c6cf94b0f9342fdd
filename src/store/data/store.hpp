#pragma once
// The data store: the one owner of the settings, the library of cards, the undoable delete
// batches and the played pack card ids, kept in the per-user data folder.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "error/error.hpp"
#include "json/value.hpp"
#include "runtime/channels.hpp"
#include "runtime/clock.hpp"
#include "store/data/library_file.hpp"
#include "store/item/records.hpp"
#include "store/settings/settings.hpp"

namespace qb::store {

namespace fs = std::filesystem;

// How long a deletion can be undone, and when the purge after a deletion runs.
inline constexpr std::int64_t kUndoMs = 15000;
inline constexpr std::chrono::seconds kPurgeDelay{16};
// Length of the remote-access token.
inline constexpr std::size_t kRemoteTokenLength = 24;

// One card taken out of the library, with its position just before the deletion.
struct TrashEntry {
  std::size_t position = 0;
  Item item;
};

// One undoable deletion; lives in memory only.
struct TrashBatch {
  std::string id;
  std::vector<TrashEntry> items;  // library order, positions rising
  std::int64_t expires_at = 0;    // Unix ms
};

// Carries the current settings and a version advanced by every successful save.
using SettingsWatch = rt::WatchSender<Settings>;
using SettingsReceiver = rt::WatchReceiver<Settings>;
// Carries only a version, advanced by every saved library change.
using LibraryWatch = rt::WatchSender<std::monostate>;
using LibraryReceiver = rt::WatchReceiver<std::monostate>;

using IdSet = std::unordered_set<std::string>;

// The library's cards by one key of each, their id or their lower-cased name, to their list
// positions; a repeated key keeps its first position. It holds no keys of its own: a lookup
// compares with the cards of the library it is given, so building it for thousands of cards
// allocates once.
class LibraryIndex {
 public:
  enum class By { id, lowered_name };
  explicit LibraryIndex(By by = By::id) : by_(by) {}
  void rebuild(const std::vector<Item>& library);
  // For the library `cards` will be once published (the same cards at the same positions).
  void rebuild(const std::vector<const Item*>& cards);
  // Keeps the index right after the card at `position` was appended to the end of `library`.
  void appended(const std::vector<Item>& library, std::size_t position);
  // `key` is an id, or a name already lower-cased.
  std::optional<std::size_t> find(const std::vector<Item>& library, std::string_view key) const;

 private:
  // Open addressing, at most half full: a position + 1 (0: empty) and the low bits of its key's hash.
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t position = 0;
  };
  // `cards[i]` is the card at position i.
  template <class Cards>
  void insert(const Cards& cards, std::size_t position, std::string& scratch);
  bool matches(const Item& card, std::string_view key) const;
  By by_;
  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// How much of a damaged settings file came back.
enum class Recovered {
  none,                  // the defaults (or another file, which has nothing to recover)
  copy,                  // its last good copy of the same version, whole
  some,                  // the settings that still read; `from_copy` names those taken from an older copy
                         // and `reset` the rest
  copy_for_missing,      // the file was missing: its last good copy, whole
  some_of_damaged_copy,  // the file was missing and its copy damaged: what still reads of the copy
};

// A damaged file that the open moved aside, with the name it is kept under.
struct SetAsideFile {
  SetAsideFile() = default;
  SetAsideFile(fs::path from, fs::path to) : file(std::move(from)), kept(std::move(to)) {}
  fs::path file;
  fs::path kept;
  Recovered recovered = Recovered::none;
  std::vector<std::string> reset;      // settings keys back at their defaults
  std::vector<std::string> from_copy;  // settings keys taken from an older copy
  // library.json: the cards of the kept file the board lacks, which a bring-back would add (of
  // them `beside_cards` under an id of their own, beside a changed card of the same id), and the
  // records of the kept file that no longer read.
  std::size_t whole_cards = 0;
  std::size_t beside_cards = 0;
  std::size_t unreadable_cards = 0;
  // Sounds, pictures and videos of the media folder that no card names, on the board or in the
  // kept file: most likely the cards past a cut, offered to be added as `orphan_cards` cards (a
  // pack card's files as that card). Offered at every start until added or dismissed.
  std::vector<std::string> orphan_media;
  std::size_t orphan_cards = 0;
  bool earlier = false;  // kept by an earlier start, offered again until the streamer decides
  bool operator==(const SetAsideFile&) const = default;
};

// pack-defaults.json's cards: each installed pack card as its pack had it, by card id.
using PackDefaultCards = std::map<std::string, Item>;

// What a media file no card names would come back as.
enum class OrphanKind { none, sound, picture, video };
OrphanKind orphan_kind(std::string_view name);
// Makes the card of one such file; the store's own makes a card of its name and file alone.
using OrphanCardMaker = std::function<Item(const std::string& file, OrphanKind kind)>;
Item plain_orphan_card(const std::string& file, OrphanKind kind);

// What a bring-back added: the cards saved, and how many of them came back under an id of their
// own.
struct BroughtBack {
  std::vector<Item> items;
  std::size_t beside = 0;
};

// A library found damaged at this start: its kept name, or the file itself when no name could be
// taken (a read-only folder), which then stays where it is.
struct KeptDamage {
  std::optional<fs::path> file;
  bool in_place = false;
};

// What the open found, fixed once the store exists.
struct OpenReport {
  std::vector<SetAsideFile> set_aside;  // in the order they were moved
  bool library_file_found = false;      // false only on a first run
};

// Everything the store holds in memory; which lock guards each part is written beside `Store`'s
// mutexes.
struct StoreContents {
  Settings settings;
  std::vector<Item> library;
  LibraryIndex index;  // kept in step with `library` by every change
  // The same by lower-cased name, for plays by name: swapped in with the library it was built
  // on, so no reader ever finds it behind the library.
  LibraryIndex names{LibraryIndex::By::lowered_name};
  LibraryLayout layout;                // where each card stands in library.json, kept in step the same way
  std::vector<TrashBatch> batches;     // oldest first
  std::vector<std::string> releasing;  // media names a save in progress drops from its card
  IdSet played_pack_ids;
  IdSet bundled_pack_ids;  // cards that come from the built-in packs, set once per run
};

struct DeleteOutcome {
  std::vector<TrashEntry> removed;   // library order
  std::optional<std::string> batch;  // none when nothing was removed
};
struct RestoreOutcome {
  std::vector<Item> items;  // batch order
  std::size_t skipped = 0;
};

class Store;
// Creates the media folder, loads settings, library and played pack ids (migrating older
// files and moving damaged ones aside), makes sure a remote token exists and finishes the
// last run's media clean-up.
Result<std::shared_ptr<Store>> store_open(const fs::path& data_dir,
                                          const rt::Clock& clock = rt::SystemClock::instance());

class Store {
 public:
  Store(fs::path data_dir, StoreContents contents, const rt::Clock& clock);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Fixed at open; read without the lock.
  const fs::path& data_dir() const { return data_dir_; }
  const fs::path& media_dir() const { return media_dir_; }
  // The media folder joined with a card's file name, or nullopt when the name is not a bare
  // file name (so "../settings.json" never reaches outside the folder).
  std::optional<fs::path> media_file(std::string_view name) const;
  // Whether a card of a damaged library file kept at this or an earlier start names the media file
  // (so nothing deletes it while that card can come back); fixed at open.
  bool kept_cards_name(std::string_view name) const { return kept_media_.contains(std::string(name)); }

  SettingsReceiver subscribe_settings() const { return settings_watch_.subscribe(); }
  LibraryReceiver subscribe_library() const { return library_watch_.subscribe(); }
  std::uint64_t settings_version() const { return settings_watch_.version(); }
  std::uint64_t library_version() const { return library_watch_.version(); }

  const rt::Clock& clock() const { return clock_; }
  // What the open found (files moved aside, whether a library file was there); fixed at open.
  const OpenReport& opened() const { return report_; }

  // The current settings without a copy and without the store lock (which a save holds across
  // its file write): the play path reads them on every play.
  std::shared_ptr<const Settings> settings_snapshot() const {
    std::lock_guard g(snapshot_mu_);
    return settings_snapshot_;
  }

  // Settings (each described beside its free form below).
  Settings settings() const;
  Result<Settings> update_settings(Settings next);
  Result<Settings> replace_settings(Settings next);
  Result<Settings> modify_settings(const std::function<void(Settings&)>& change);
  Result<Settings> set_launch_at_login(bool on);
  Result<Settings> reset_remote_token();
  Result<std::optional<Settings>> record_play_day(std::string_view day);
  Result<std::optional<Settings>> mark_feedback_prompt_done();
  Result<std::optional<Settings>> count_stream_end();

  // The library.
  Result<std::vector<Item>> save_items(std::vector<Item> items);
  Result<std::vector<Item>> save_items_held(std::vector<Item> items);  // the library writer's mutex held
  // Changes the stored card of the id in place: `change` sees the card as it is now and says
  // whether it changed it; none when no card has the id or nothing changed.
  Result<std::optional<Item>> modify_item(std::string_view id, const std::function<bool(Item&)>& change);
  // The same for several cards with one write: the cards `change` changed, none when no card did.
  Result<std::vector<Item>> modify_items(const std::vector<std::string>& ids, const std::function<bool(Item&)>& change);
  bool with_item(std::string_view id, const std::function<void(const Item&)>& use) const;
  // The first card whose name, lower-cased, is `lowered_name`.
  bool with_named_item(std::string_view lowered_name, const std::function<void(const Item&)>& use) const;
  void with_library(const std::function<void(const std::vector<Item>&)>& use) const;
  // How many times a reader has walked or copied the whole library (`with_library`, `items`):
  // tests show with it that a path never does.
  std::uint64_t library_walks() const { return library_walks_.load(std::memory_order_relaxed); }
  std::vector<Item> items() const;
  Result<std::vector<Item>> reorder_items(const std::vector<std::string>& ids);
  Status record_pack_play(std::string_view id);
  IdSet played_pack_ids() const;
  void set_bundled_pack_ids(IdSet ids);
  IdSet bundled_pack_ids() const;
  Result<BroughtBack> bring_back_kept_cards();
  Status decline_kept_cards();
  // A card for each file a damaged start found that no card names yet, made by `make`; a pack
  // card's files as that card. Ends the offer.
  Result<std::vector<Item>> add_orphan_media(const OrphanCardMaker& make);
  // The files still offered, for work to do before the add (a video's track measured).
  std::vector<std::string> offered_orphan_media();
  // Ends the offer without adding anything.
  Status dismiss_orphan_media();

  // The card editor's unsaved draft as the window last sent it ({"t", "id", "draft"}), or its
  // drop ({"t"} alone), none when nothing was ever kept. A send with an older stamp than the kept
  // one changes nothing. Written atomically and durably before it answers; a send overtaken by a
  // newer one while a write is in progress answers at once, unwritten.
  std::optional<std::string> editor_draft() const;
  Status keep_editor_draft(const json::Value& kept);

  // Imports.
  fs::path import_staging_dir() const;
  Status prepare_import_staging() const;
  void move_staged_media(const std::vector<std::string>& names) const;
  void finish_staged_imports() const;

  // Deletion and undo.
  Result<DeleteOutcome> delete_items(const std::vector<std::string>& ids);
  Result<RestoreOutcome> restore_items(std::string_view batch_id);
  bool keep_batch(std::string_view batch_id);
  void delete_unused_media(const std::vector<std::string>& names);
  void begin_release(const std::vector<std::string>& names);
  void end_release(const std::vector<std::string>& names, bool saved);
  void purge_expired_trash(std::int64_t now_ms);

 private:
  friend Result<std::shared_ptr<Store>> store_open(const fs::path& data_dir, const rt::Clock& clock);
  // Tests only: reaches the store lock, to show which waits a save leaves readers.
  friend struct StoreProbe;

  // Takes the settings writer's mutex, changes a copy, and saves it when `change` reports a change.
  Result<std::optional<Settings>> apply_settings_change(const std::function<bool(Settings&)>& change);
  // A whole record from outside the lock, keeping the values only the application changes.
  Result<Settings> save_whole_record(Settings next);
  // Writes settings.json from `next`, then makes it current and publishes it. The caller holds
  // the settings writer's mutex.
  Result<Settings> save_settings(Settings next);
  // Writes library.json as the slots over the current library say. The caller holds the library
  // writer's mutex.
  Status save_library_file(const std::vector<LibrarySlot>& slots);
  // Makes `next` the library (with a fresh index) and advances the watch. The caller holds the
  // library writer's mutex and has written library.json from `next`.
  void publish_library(std::vector<Item> next);
  // Runs `use` on the card `index` finds for `key`, under the store's read lock (one of the
  // contents' indexes, swapped only under the exclusive lock).
  bool with_indexed_item(const LibraryIndex& index, std::string_view key,
                         const std::function<void(const Item&)>& use) const;
  // Deletes each named media file that no library card uses and no batch holds.
  void delete_media_files(const std::vector<std::string>& names) const;
  // The open's steps on the finished store, before anything else can see it.
  void finish_last_trash(std::vector<SetAsideFile>& moved);
  void sweep_unnamed_media() const;
  // Reads editor-draft.json; a damaged one is moved aside and told.
  void load_editor_draft(std::vector<SetAsideFile>& moved);
  // Fills the library entry's `orphan_media` from the kept list and, after a damage or while an
  // offer is open, the media folder; keeps the list. An entry of its own when no offer is open.
  void note_orphan_media(std::vector<SetAsideFile>& moved);
  // The cards `names` would come back as; with the library writer's mutex held (or at open).
  std::vector<Item> plan_orphan_cards(const std::vector<std::string>& names, const PackDefaultCards& defaults,
                                      const OrphanCardMaker& make) const;
  // Reads the list of kept library files and works out what they still offer; an offer of nothing
  // ends the list. Fills the report's library entry.
  void open_kept_offer(std::vector<SetAsideFile>& moved, const KeptDamage& damage);
  // Takes a kept name for a damaged library left in place and writes the mark when it is behind;
  // with `kept_mu_` held.
  Status settle_kept_locked();
  // The same after any save that succeeded: a full disk that has room again gets the mark.
  void settle_kept();
  // Before every library save: a damaged library still in place gets its kept name first, or the
  // save is refused (it would replace the only copy of its cards).
  Status before_library_save();
  // Names the kept files as decided and ends the offer; with `kept_mu_` held. A decline that
  // could not be named fails and stays offered.
  Status end_kept_offer_locked(std::string_view decision);

  fs::path data_dir_;
  fs::path media_dir_;
  const rt::Clock& clock_;
  OpenReport report_;
  // The media the cards of the kept damaged library files name: no deletion takes them, in this
  // run, while a bring-back could still need them. Fixed at open.
  std::unordered_set<std::string> kept_media_;
  bool stage_member_lost_ = false;    // the settings' stage did not read: its picture stays
  std::uint64_t settings_saves_ = 0;  // settings.json's save count; with the settings writer's mutex
  // The kept library files still offered, oldest first; taken with `kept_mu_`, which is taken
  // after a writer's mutex, and changed only with the library writer's mutex held too.
  mutable std::mutex kept_mu_;
  std::vector<fs::path> kept_files_;
  bool kept_ended_ = false;                // brought back or declined in this run
  bool kept_in_place_ = false;             // kept_files_ holds library.json itself: it has no kept name yet
  bool kept_mark_pending_ = false;         // the mark does not yet say what kept_files_ says
  bool kept_original_left_ = false;        // the damaged library.json is still there beside its kept name
  bool library_replaced_ = false;          // a save has replaced the damaged library.json
  std::vector<std::string> orphan_media_;  // still offered; with the library writer's mutex
  // The draft's saves, one write at a time (never held across it), and the draft kept.
  mutable std::mutex draft_mu_;
  std::condition_variable draft_turn_;  // a write ended or a newer draft came
  bool draft_writing_ = false;
  double draft_stamp_ = 0;  // the kept draft's
  double draft_asked_ = 0;  // the newest stamp a save was asked for
  std::optional<std::string> draft_;
  SettingsWatch settings_watch_;
  LibraryWatch library_watch_;

  // Lock order: a writer's mutex (the library's or the settings'), then the store lock, then a
  // watch channel's own lock (taken inside a send); the two writer mutexes are never held together.
  // A change holds its writer's mutex from reading the current value through the working copy and
  // the durable file write, and takes the store lock exclusively only to publish the result and
  // send on the watch. Under its writer's mutex nothing else changes what that writer owns, so it
  // reads the contents without the store lock; the layout, the batches and the names being
  // released are read and changed under the library writer's mutex alone. Readers hold the store
  // lock shared only while copying, so a reader (a play on the network thread) never waits for the
  // disk, and sees the value before a change or after it.
  std::mutex library_writer_;   // keeps library, batch and pack-play saves from interleaving
  std::mutex settings_writer_;  // the same for settings saves
  mutable std::shared_mutex lock_;
  StoreContents contents_;
  mutable std::atomic<std::uint64_t> library_walks_{0};
  mutable std::mutex snapshot_mu_;  // taken alone, or inside the store lock
  std::shared_ptr<const Settings> settings_snapshot_;
};

// ------------------------------------------------------------------------- opening

// pack-defaults.json: each installed pack card as its pack had it, by card id.
inline constexpr std::string_view kPackDefaultsFile = "pack-defaults.json";
// Its cards, none when there is no file. A damaged file is moved aside (logged, and added to
// `moved` when given) and reads as none, so the next write does not replace it unseen.
PackDefaultCards read_pack_defaults_file(const fs::path& data_dir, const rt::Clock& clock,
                                         std::vector<SetAsideFile>* moved = nullptr);

// The cards of `kept` (newest file first) that a bring-back adds to `board`, by the rules of
// `store_bring_back_kept_cards`; `beside` counts those given an id of their own.
struct BringBackPlan {
  std::vector<Item> cards;
  std::size_t beside = 0;
};
BringBackPlan plan_bring_back(const std::vector<Item>& board, const std::vector<std::vector<Item>>& kept,
                              const PackDefaultCards& pack_defaults);

// ------------------------------------------------------------------------- settings

inline Settings store_get_settings(const Store& store) { return store.settings(); }

// Normalises a record in place before every save; never fails.
void sanitize_settings(Settings& s);

// Turns a stage preview sent as a JPEG data URI into a file of the media folder and keeps
// only its name. Errors are the decoder's text or the write error.
Status save_stage_background(const Store& store, Settings& s);

// A whole record from a start-up step or the usage statistics. The values only the
// application maintains (remote token, play-day and stream counters, the prompt flag) are
// kept from the stored record, so a stale copy cannot undo a newer change to them.
inline Result<Settings> store_update_settings(Store& store, Settings next) {
  return store.update_settings(std::move(next));
}
// Applies `change` to the current record under the lock: the safe form of read-modify-write.
inline Result<Settings> modify_settings(Store& store, const std::function<void(Settings&)>& change) {
  return store.modify_settings(change);
}
// The settings window's save: as above, also keeping the application-owned values.
inline Result<Settings> store_replace_settings(Store& store, Settings next) {
  return store.replace_settings(std::move(next));
}
inline Result<Settings> store_set_launch_at_login(Store& store, bool on) { return store.set_launch_at_login(on); }
inline Result<Settings> store_reset_remote_token(Store& store) { return store.reset_remote_token(); }
// The change operations below answer nullopt when they find nothing to do (nothing written).
inline Result<std::optional<Settings>> store_record_play_day(Store& store, std::string_view day) {
  return store.record_play_day(day);
}
inline Result<std::optional<Settings>> store_mark_feedback_prompt_done(Store& store) {
  return store.mark_feedback_prompt_done();
}
inline Result<std::optional<Settings>> store_count_stream_end(Store& store) { return store.count_stream_end(); }

// Counts one play toward the day's plays; true when the record changed.
bool count_play_for_day(Settings& s, std::string_view day);

// ------------------------------------------------------------------------- library

// The longest card name a save takes, in characters; the editor's name field holds as many.
inline constexpr std::size_t kMaxCardNameChars = 500;
Result<Item> store_save_item(Store& store, Item item);
// Saves several cards with one write of library.json and one advance of the watch, each as
// `store_save_item` would; all or none are saved.
inline Result<std::vector<Item>> save_items(Store& store, std::vector<Item> items) {
  return store.save_items(std::move(items));
}
std::optional<Item> store_get_item(const Store& store, std::string_view id);
// A copy of the first card whose name, lower-cased, is `lowered_name`; one look-up, no walk.
std::optional<Item> store_get_named_item(const Store& store, std::string_view lowered_name);
// Runs `use` on the card with the id under the store's read lock, without copying it; false when
// no card has the id. `use` must not call back into the store.
inline bool with_item(const Store& store, std::string_view id, const std::function<void(const Item&)>& use) {
  return store.with_item(id, use);
}
// Runs `use` on the whole library under the read lock, without copying it; the same rule.
inline void with_library(const Store& store, const std::function<void(const std::vector<Item>&)>& use) {
  store.with_library(use);
}
// The card ids in library order, without copying the cards.
std::vector<std::string> item_ids(const Store& store);
inline std::vector<Item> store_get_items(const Store& store) { return store.items(); }
inline std::vector<Item> store_copy_library(const Store& store) { return store_get_items(store); }
inline Result<std::vector<Item>> store_reorder_items(Store& store, const std::vector<std::string>& ids) {
  return store.reorder_items(ids);
}
inline Status store_record_pack_play(Store& store, std::string_view id) { return store.record_pack_play(id); }
inline IdSet store_copy_played_pack_ids(const Store& store) { return store.played_pack_ids(); }
inline void store_set_bundled_pack_ids(Store& store, IdSet ids) { store.set_bundled_pack_ids(std::move(ids)); }
inline IdSet copy_bundled_pack_ids(const Store& store) { return store.bundled_pack_ids(); }

// Brings back the cards whose records still read in the library files a damage set aside (this
// start or an earlier one), ids kept. A kept card whose id the board holds replaces that card when
// the board's card is a pack card still as its pack had it, comes back beside it under an id of its
// own when that card was changed, and stays out when it is already there (also as such a copy).
// The offer ends once the cards are saved; a run that stops before offers them again at the next
// start. Nothing is written when there is nothing to bring back. Errors: "no damaged library was
// kept", the reads'.
inline Result<BroughtBack> store_bring_back_kept_cards(Store& store) { return store.bring_back_kept_cards(); }
// Ends the offer without bringing anything back; the kept files stay where they are.
inline Status store_decline_kept_cards(Store& store) { return store.decline_kept_cards(); }
inline Result<std::vector<Item>> store_add_orphan_sounds(Store& store, const OrphanCardMaker& make = {}) {
  return store.add_orphan_media(make);
}
inline Status store_dismiss_orphan_sounds(Store& store) { return store.dismiss_orphan_media(); }

// The media names of a card: its sound file, then its visual file, each when not empty and once.
std::vector<std::string> media_names_of(const Item& item);

// ------------------------------------------------------------------------- imports

// Imported media are made in this folder of the data folder and moved into the media folder
// once the cards that name them are saved. At start-up, files that a card names are moved on
// and the rest (an import cut short) are deleted.
inline constexpr std::string_view kImportStagingFolder = ".importing";
inline fs::path import_staging_dir(const Store& store) { return store.import_staging_dir(); }
// Creates the folder, readable by the user alone. Fails with "creating <dir>".
inline Status prepare_import_staging(const Store& store) { return store.prepare_import_staging(); }
// Moves the named files from the staging folder into the media folder; failures are logged.
inline void move_staged_media(const Store& store, const std::vector<std::string>& names) {
  store.move_staged_media(names);
}
// The start-up step above.
inline void finish_staged_imports(const Store& store) { store.finish_staged_imports(); }

// ------------------------------------------------------------------------- deletion and undo

inline Result<DeleteOutcome> store_delete_items(Store& store, const std::vector<std::string>& ids) {
  return store.delete_items(ids);
}
// "UNDO_EXPIRED: nothing to restore" when the batch is no longer kept.
inline Result<RestoreOutcome> store_restore_items(Store& store, std::string_view batch_id) {
  return store.restore_items(batch_id);
}
// Keeps a pending batch for the whole undo window again from now, while the window's undo is
// still offered (its toast held under the focus); false when the batch is gone already.
inline bool store_keep_batch(Store& store, std::string_view batch_id) { return store.keep_batch(batch_id); }
// Deletes each named media file that no library card uses and no pending batch holds, through
// the name guard; failures are logged only.
inline void delete_unused_media(Store& store, const std::vector<std::string>& names) {
  store.delete_unused_media(names);
}
// A save that takes media off a card (a replaced sound or picture) lists them in trash.json
// before it writes the library, so a kill after that write leaves nothing the next start does
// not delete; once the save has ended, those no card uses or batch holds are deleted (only when
// it succeeded) and they are listed no more.
inline void begin_release(Store& store, const std::vector<std::string>& names) { store.begin_release(names); }
inline void end_release(Store& store, const std::vector<std::string>& names, bool saved) {
  store.end_release(names, saved);
}
// Drops every batch expired at `now_ms` and deletes the media no card needs any more.
inline void store_purge_expired_trash(Store& store, std::int64_t now_ms) { store.purge_expired_trash(now_ms); }
// Schedules the purge `kPurgeDelay` after a deletion that made a batch; the timer holds the
// store until it fires.
rt::TimerHandle trash_purge_task(std::shared_ptr<Store> store, rt::Timers& timers);

}  // namespace qb::store
