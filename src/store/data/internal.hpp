#pragma once
// What the store's own operations share: access to the guarded contents, the file names and
// the writers of each file. Not for other modules.

#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "store/data/store.hpp"

namespace qb::store {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kLibraryFile = "library.json";
inline constexpr std::string_view kTrashFile = "trash.json";
inline constexpr std::string_view kPackPlayedFile = "pack-played.json";
inline constexpr std::string_view kMediaFolder = "media";
// The stage preview's pictures in the media folder, named by their bytes' hash.
inline constexpr std::string_view kStageBackgroundPrefix = "stage-background-";

struct StoreAccess {
  static std::shared_mutex& lock(const Store& s) { return s.lock_; }
  static std::mutex& library_writer(Store& s) { return s.library_writer_; }
  static std::mutex& settings_writer(Store& s) { return s.settings_writer_; }
  static StoreContents& contents(Store& s) { return s.contents_; }
  static const StoreContents& contents(const Store& s) { return s.contents_; }
  static SettingsWatch& settings_watch(Store& s) { return s.settings_watch_; }
  // Only while the store is being opened, before anything else can see it.
  static void set_opened(Store& s, OpenReport report) { s.report_ = std::move(report); }
  static LibraryWatch& library_watch(Store& s) { return s.library_watch_; }
  // Called inside the exclusive lock whenever the guarded settings became `now`.
  static void settings_changed(Store& s, std::shared_ptr<const Settings> now) {
    std::lock_guard g(s.snapshot_mu_);
    s.settings_snapshot_.swap(now);
  }
};

// Pretty JSON text of each store file, as the record writers give it.
Result<std::string> settings_file_text(const Settings& s);
Result<std::string> library_file_text(const std::vector<Item>& items);
std::string name_list_text(const std::vector<std::string>& names);

// settings.json's last good copy, beside it: "settings.json.bak".
fs::path settings_copy_path(const fs::path& settings);

// What a damaged settings.json still holds: each top-level member that still reads, the rest
// (named in `reset`, by key) from the defaults.
struct SalvagedSettings {
  Settings settings;
  std::vector<std::string> reset;
};
SalvagedSettings salvage_settings(std::string_view text);

// Atomic, durable saves of the two record files (settings.json also keeps its last good copy). The library is given as
// slots over the current library (LibrarySlot::from its position there) and the changed cards.
Status save_settings_file(const fs::path& path, const Settings& s);
Status save_library_file(const Store& store, StoreContents& contents, const std::vector<LibrarySlot>& slots);
// Slots for `items` where `origin[i]` is the card's current position, or LibrarySlot::kChanged.
std::vector<LibrarySlot> library_slots(const std::vector<Item>& items, const std::vector<std::size_t>& origin);

// Makes `next` the library (with a fresh index) under the store lock and advances the watch. The
// caller holds the library writer's mutex and has written library.json from `next`.
void publish_library(Store& store, std::vector<Item> next);

// Rewrites or removes trash.json for the given batches and the names being released; failures
// are logged only.
void save_trash_file(const fs::path& data_dir, const std::vector<Item>& library, const std::vector<TrashBatch>& batches,
                     const std::vector<std::string>& releasing);
// Deletes each named media file that no library card uses and no batch holds.
void delete_media_files(const Store& store, const StoreContents& contents, const std::vector<std::string>& names);
// Deletes one media file after the name guard; failures are logged only.
void delete_media_file(const Store& store, std::string_view name);

// The cards of library.json's text under the open's rules: the text route when it fits, else the
// parsed value with older keys migrated; the error names the place in the text.
json::Expected<std::vector<Item>> cards_of_library_text(std::string_view text);
// The cards of a damaged library file up to its last whole record, each read by the same rules.
std::vector<Item> whole_cards_of(std::string_view text);

// Whether library.json's own text can go straight into cards (else it takes the value route,
// which migrates older keys).
bool library_text_route_fits(std::string_view text);

// After the open: deletes the media folder's files the app made that nothing names (old stage
// backgrounds, ".tmp" files of saves cut short). Skipped when the library was moved aside, as its
// kept copy may still bring back cards that name them.
void sweep_unnamed_media(Store& store);

// Wall-clock Unix milliseconds, with times before 1970 read as `before_epoch`.
std::int64_t unix_ms_or(const rt::Clock& clock, std::int64_t before_epoch);

}  // namespace qb::store
