#pragma once
// Turning one media file into card parts and a new card, and the media file work around it:
// copying in under a fresh name, analysing, saving with clean-up, and removing files again.
// All of it is blocking file work, run on the blocking pool or during start-up.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "files/files.hpp"
#include "import/media_types.hpp"
#include "store/item/records.hpp"

namespace qb::store {
class Store;
}

namespace qb::import {

namespace fs = std::filesystem;

// A media file just placed in the media folder.
struct ImportedMedia {
  std::string file;
  MediaType kind = MediaType::audio;
};

// The parts of a card that one media file gives.
struct MediaSpecs {
  std::optional<SoundSpec> sound;
  std::optional<VisualSpec> visual;
};

// Checks the type and the size limit (`kMaxMediaBytes`), then copies the file into the media folder under
// `unique_media_file_name`. The source is never changed.
Result<ImportedMedia> import_one_file(const store::Store& store, const fs::path& source);
// The same into another folder (the staging folder of imports). A failure to read the source is
// "copying <source>"; one to write the copy is "writing <copy>", the disk's and not the file's.
// With `flush` yes the copy's data are on stable storage when it returns.
Result<ImportedMedia> one_file_into(const fs::path& dir, const fs::path& source, files::Flush flush = files::Flush::no);

// Makes media files just written into `dir` durable before a library save names them: their data
// and the folder entries holding them. `each_flushed`: every file's data already are, so the
// folder alone is flushed; otherwise the whole file system at once (one wait for a batch).
// Fails with "flushing <dir>".
Status flush_new_media(const fs::path& dir, bool each_flushed);
// The same for the named files of `dir` whose data are not flushed yet: each file and then the
// folder for a few, the whole file system at once for many (whose wait would add up per file).
Status flush_new_media(const fs::path& dir, const std::vector<std::string>& names);

// Analysis failures give gain 0 and length 0, with a warning.
SoundSpec sound_spec_for_file(const fs::path& media_dir, const std::string& file, float volume);
// The same for a file a streamer brings in: one that does not decode, decodes to nothing or is
// cut off is refused (kNotSound, the decoder's reason as cause). Short sounds that are whole stay.
Result<SoundSpec> checked_sound_spec(const fs::path& media_dir, const std::string& file, float volume);
// None when the video has no decodable audio track or it is of length 0.
std::optional<SoundSpec> sound_spec_from_video(const fs::path& media_dir, const std::string& file);
// "pop", "random", scale 0.45.
VisualSpec default_visual_spec(VisualSource source);
// Videos and GIF pictures get the automatic chroma key.
VisualSpec visual_spec_for_file(const std::string& file, MediaType type);
MediaSpecs media_specs_for_file(const fs::path& media_dir, const std::string& file, MediaType type);
// The same with an audio file's sound checked (checked_sound_spec).
Result<MediaSpecs> checked_media_specs(const fs::path& media_dir, const std::string& file, MediaType type);

// A new unsaved card: the type's emoji, a colour from the name's hash, the parts given.
Item new_item_from_media(std::string name, MediaType type, MediaSpecs specs);
LicenseInfo attribution_unknown_license(std::string source, std::string url);

// Sets the attribution and saves the card; when the save fails the card's media files are
// removed again.
Result<Item> add_imported_items(store::Store& store, Item item, LicenseInfo license);
// The same for several cards with one save (nothing is written for none); all or none are saved.
Result<std::vector<Item>> add_imported_items(store::Store& store, std::vector<Item> items, const LicenseInfo& license);

// Saves a card whose media wait in the staging folder (flushed there), then moves them into the
// media folder; when the save fails they are removed.
Result<Item> add_staged_item(store::Store& store, Item item, LicenseInfo license);

// Deletes a file this run made and no card names yet; failures are logged only.
void remove_media_file(const store::Store& store, std::string_view file);
// The same for a file of the staging folder.
void remove_staged_file(const store::Store& store, std::string_view file);
// Deletes each file that no library card uses and no pending delete batch still holds.
void remove_media_if_unused(store::Store& store, const std::vector<std::string>& files);

// Makes a pack card's media ready for its save, as an import's are: a file already in the media
// folder is the pack's only when it holds the pack file's bytes; else the pack's file is copied,
// flushed, into the staging folder (which must exist), so a copy cut short never has its final
// name. A different file there that a library card names stays that card's, and this card gets
// its copy under a name of its own (`card` changes). The names staged are added to `staged`,
// each once, for `store::move_staged_media` after the save; the staging folder's entries are the
// caller's to flush, once for all.
Status stage_pack_media(const store::Store& store, Item& card, const fs::path& pack_media_dir,
                        std::vector<std::string>& staged);

}  // namespace qb::import
