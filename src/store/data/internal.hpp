#pragma once
// What the store's own files share: the file names and the writers of each file. Not for other
// modules.

#include <cstdint>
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
// The time the app has seen pass since each decided library and other kept file (settings, the
// lists) was found, which clears them after 30 days (kept_clock.cpp).
inline constexpr std::string_view kKeptClockFile = "kept-clock.json";
// The media files a damage left that no card names, by name, while they are offered as cards.
inline constexpr std::string_view kOrphanMediaFile = "library-orphans.json";
inline constexpr std::string_view kMediaFolder = "media";
// The card editor's unsaved draft, and the most of it kept: a card is a few kilobytes.
inline constexpr std::string_view kEditorDraftFile = "editor-draft.json";
inline constexpr std::size_t kMaxEditorDraftBytes = 1 << 20;
// The stage preview's pictures in the media folder, named by their bytes' hash.
inline constexpr std::string_view kStageBackgroundPrefix = "stage-background-";

// settings.json's last good copy, beside it: "settings.json.bak".
fs::path settings_copy_path(const fs::path& settings);

// The atomic, durable save of settings.json stamped with `saves`, then of its last good copy
// with the same text. A copy that cannot be written is removed, so it is never older than the
// file it stands for.
Status save_settings_file(const fs::path& path, const Settings& s, std::uint64_t saves);

// settings.json as the open found it: the record, its save count, and whether what was read must
// be written at once (the file came back from damage or from its copy).
struct LoadedSettings {
  Settings settings;
  std::uint64_t saves = 0;
  bool rewrite = false;
  // The kept names the damaged files took: given back when the recovered settings cannot be
  // written, so the next start finds the damaged file where it was and salvages it again.
  std::vector<fs::path> kept_names;
};
// A damaged file is moved aside and told in `moved`: its copy stands in whole when it is the copy
// of that version, else every member that still reads comes back and only the rest is taken from
// the copy. A missing file with a copy comes back from the copy, told. A good file's copy is
// written again when it differs.
Result<LoadedSettings> load_settings(const fs::path& path, const rt::Clock& clock, std::vector<SetAsideFile>& moved);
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

// Removes the decided libraries and other kept files the app has seen kept 30 days over its
// starts, counting this start at `now_ms`; never an undecided library. Failures are logged only.
void clear_old_kept_files(const fs::path& data_dir, std::int64_t now_ms);

// Wall-clock Unix milliseconds, with times before 1970 read as `before_epoch`.
std::int64_t unix_ms_or(const rt::Clock& clock, std::int64_t before_epoch);

}  // namespace qb::store
