#pragma once
// What the store's own files share: the file names and the writers of each file. Not for other
// modules.

#include <string>
#include <string_view>
#include <vector>

#include "json/error.hpp"
#include "store/data/file_text.hpp"
#include "store/data/store.hpp"

namespace qb::store {

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kLibraryFile = "library.json";
inline constexpr std::string_view kTrashFile = "trash.json";
inline constexpr std::string_view kPackPlayedFile = "pack-played.json";
// The library files a damage set aside that still hold cards the board lacks, by name, oldest
// first; gone once the streamer has brought them back or declined them.
inline constexpr std::string_view kKeptLibraryFile = "library-kept.json";
inline constexpr std::string_view kMediaFolder = "media";
// The stage preview's pictures in the media folder, named by their bytes' hash.
inline constexpr std::string_view kStageBackgroundPrefix = "stage-background-";

// settings.json's last good copy, beside it: "settings.json.bak".
fs::path settings_copy_path(const fs::path& settings);

// The atomic, durable save of settings.json, which also keeps its last good copy.
Status save_settings_file(const fs::path& path, const Settings& s);
// Slots for `items` where `origin[i]` is the card's current position, or LibrarySlot::kChanged.
std::vector<LibrarySlot> library_slots(const std::vector<Item>& items, const std::vector<std::size_t>& origin);

// Rewrites or removes trash.json for the given batches and the names being released; failures
// are logged only.
void save_trash_file(const fs::path& data_dir, const std::vector<Item>& library, const std::vector<TrashBatch>& batches,
                     const std::vector<std::string>& releasing);
// Deletes one media file after the name guard; failures are logged only.
void delete_media_file(const Store& store, std::string_view name);

// Gives `next` the members of the stored record no field reads when it holds none of its own.
void keep_unknown_members(Item& next, const Item& stored);
void keep_unknown_members(Settings& next, const Settings& stored);

// A JSON array of strings (pack-played.json, trash.json, library-kept.json).
json::Expected<std::vector<std::string>> parse_name_list(std::string_view text);

// Adds a set-aside library file to library-kept.json, before the move: a run stopped between
// the two still offers its cards at the next start.
Status add_kept_library(const fs::path& data_dir, const fs::path& kept);

// Wall-clock Unix milliseconds, with times before 1970 read as `before_epoch`.
std::int64_t unix_ms_or(const rt::Clock& clock, std::int64_t before_epoch);

}  // namespace qb::store
