/*
 * Copies a media file in under a fresh name, probes it for sound, builds the sound and visual
 * parts of a card from it, and saves cards with clean-up of their files. The steps chain by file
 * name: one_file_into gives the name and type, the spec functions take both, new_item_from_media
 * takes the specs, and a save function takes the card. add_imported_items expects the files in the
 * media folder already, while add_staged_item and stage_pack_media work through the staging
 * folder, whose files move on only after the save. No state is kept here between calls; it lives
 * in the store and the two folders.
 */
#include "import/media.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "audio/probe.hpp"
#include "files/files.hpp"
#include "json/error.hpp"
#include "log/log.hpp"
#include "store/data/media_names.hpp"
#include "store/data/store.hpp"
#include "store/item/defaults.hpp"

namespace qb::import {

namespace {

// 32-bit FNV-1a. The multiplication wraps modulo 2^32 by design, and an empty string keeps the
// starting value. new_item_from_media picks the card colour with it, so the same name gives the
// same colour on every run, which std::hash does not promise.
std::uint32_t fnv1a(std::string_view s) {
  std::uint32_t h = 0x811C9DC5u;
  // Read as unsigned: a signed char of 0x80 or more would be sign-extended and flip the upper 24
  // bits of h as well.
  for (unsigned char c : s) {
    h ^= c;
    h *= 0x01000193u;
  }
  return h;
}

ChromaKey auto_chroma_key() { return ChromaKey{"auto", 0.4f, 0.08f}; }

// The media folder joined with a name this module made or a card carries; nullopt for a name
// that is not a bare file name.
std::optional<fs::path> media_path(const fs::path& media_dir, std::string_view file) {
  return store::media_file_path(media_dir, file);
}

}  // namespace

Result<ImportedMedia> import_one_file(const store::Store& store, const fs::path& source) {
  return one_file_into(store.media_dir(), source);
}

// The extension is judged first, so an unsupported type fails without touching the disk, and the
// size is checked before any byte is copied. The name returned is the bare file name, without
// `dir`.
Result<ImportedMedia> one_file_into(const fs::path& dir, const fs::path& source, files::Flush flush) {
  std::string ext = file_extension_lower(source);
  MediaType kind = media_kind_for_extension(ext);
  if (kind == MediaType::unsupported) return fail(unsupported_type(ext));
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return fail(os_error(errno).context(reading(source)));
  // Only a larger file fails: 50 * 1,048,576 = 52,428,800 bytes pass, one byte more does not.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxMediaBytes) return fail(std::string(kTooLarge));
  std::string name = unique_media_file_name(file_stem_text(source), ext);
  const fs::path target = dir / name;
  if (auto failed = files::copy_file(source, target, flush))
    return fail(os_error(failed.error).context(failed.writing ? writing(target) : copying(source)));
  return ImportedMedia{std::move(name), kind};
}

Status flush_new_media(const fs::path& dir, bool each_flushed) {
  int e = each_flushed ? files::sync_folder(dir) : files::flush_file_system(dir);
  if (e != 0) return fail(os_error(e).context("flushing " + dir.string()));
  return {};
}

// Names that are not bare file names are skipped, and the first flush that fails ends the call,
// leaving the rest unflushed.
Status flush_new_media(const fs::path& dir, const std::vector<std::string>& names) {
  // Beyond this many files one flush of the file system costs less than one flush per file.
  constexpr std::size_t kFlushedEach = 8;
  // With 8 names there are 8 file flushes and one of the folder; with 9 there is a single flush of
  // the file system.
  if (names.size() > kFlushedEach) return flush_new_media(dir, false);
  for (const auto& name : names) {
    auto path = store::media_file_path(dir, name);
    if (!path) continue;
    if (int e = files::flush_file(*path)) return fail(os_error(e).context("flushing " + path->string()));
  }
  // The folder comes last, so its entries are made durable after the data they lead to. An empty
  // list still gets here.
  return flush_new_media(dir, true);
}

SoundSpec sound_spec_for_file(const fs::path& media_dir, const std::string& file, float volume) {
  SoundSpec spec;
  spec.file = file;
  spec.volume = volume;
  auto path = media_path(media_dir, file);
  // An unusable name is turned into a failed probe, so both kinds of failure share the warning
  // below and leave the spec with its default gain and length.
  auto probe = path ? audio::probe_audio_file(*path)
                    : Result<audio::SoundProbe>(fail("invalid media file name " + json::describe_string(file)));
  if (probe) {
    spec.gain_db = probe->gain_db;
    spec.duration_ms = probe->duration_ms;
  } else {
    log::warn("import", "import: analyzing {}: {}", file, probe.error().display());
  }
  return spec;
}

// Each refusal carries kNotSound as its outer context and the particular reason as its cause. The
// spec is built only after every check has passed.
Result<SoundSpec> checked_sound_spec(const fs::path& media_dir, const std::string& file, float volume) {
  auto path = media_path(media_dir, file);
  if (!path)
    return fail(Error("invalid media file name " + json::describe_string(file)).context(std::string(kNotSound)));
  auto probe = audio::probe_audio_file(*path);
  if (!probe) return fail(std::move(probe.error()).context(std::string(kNotSound)));
  // A probe can succeed and still find nothing, so the length is tested apart from the probe's own
  // error.
  if (probe->duration_ms == 0) return fail(Error("no samples decoded").context(std::string(kNotSound)));
  if (probe->cut_off) return fail(Error("the file ends before its sound does").context(std::string(kNotSound)));
  SoundSpec spec;
  spec.file = file;
  spec.volume = volume;
  spec.gain_db = probe->gain_db;
  spec.duration_ms = probe->duration_ms;
  return spec;
}

// A video without sound is an ordinary case, so a failed probe is logged at debug level only and
// the card is left with its picture alone.
std::optional<SoundSpec> sound_spec_from_video(const fs::path& media_dir, const std::string& file) {
  auto path = media_path(media_dir, file);
  if (!path) return std::nullopt;
  auto probe = audio::probe_audio_file(*path);
  if (!probe) {
    log::debug("import", "import: no audio in {}: {}", file, probe.error().display());
    return std::nullopt;
  }
  if (probe->duration_ms == 0) return std::nullopt;
  SoundSpec spec;
  spec.file = file;
  spec.volume = 0.8f;
  spec.gain_db = probe->gain_db;
  spec.duration_ms = probe->duration_ms;
  return spec;
}

VisualSpec default_visual_spec(VisualSource source) {
  VisualSpec v;
  v.source = std::move(source);
  v.animation = "pop";
  v.position = "random";
  v.scale = 0.45f;
  return v;
}

// Any type but video is recorded as an image. The extension is compared in lower case, so
// "Party.GIF" gets the chroma key too.
VisualSpec visual_spec_for_file(const std::string& file, MediaType type) {
  MediaKind kind = type == MediaType::video ? MediaKind::Video : MediaKind::Image;
  VisualSpec v = default_visual_spec(visual_source::File{file, kind});
  if (type == MediaType::video || file_extension_lower(file) == "gif") v.chroma_key = auto_chroma_key();
  return v;
}

MediaSpecs media_specs_for_file(const fs::path& media_dir, const std::string& file, MediaType type) {
  MediaSpecs specs;
  switch (type) {
    case MediaType::audio: specs.sound = sound_spec_for_file(media_dir, file, 0.8f); break;
    case MediaType::video:
      specs.sound = sound_spec_from_video(media_dir, file);
      specs.visual = visual_spec_for_file(file, type);
      break;
    case MediaType::image: specs.visual = visual_spec_for_file(file, type); break;
    case MediaType::unsupported: break;
  }
  return specs;
}

// Only audio can be refused. A video whose sound does not decode still gives a card, since its
// visual part stands without it.
Result<MediaSpecs> checked_media_specs(const fs::path& media_dir, const std::string& file, MediaType type) {
  if (type != MediaType::audio) return media_specs_for_file(media_dir, file, type);
  auto sound = checked_sound_spec(media_dir, file, 0.8f);
  if (!sound) return fail(std::move(sound.error()));
  MediaSpecs specs;
  specs.sound = std::move(*sound);
  return specs;
}

Item new_item_from_media(std::string name, MediaType type, MediaSpecs specs) {
  Item item = default_item();
  // The colour is taken before the name is moved into the card; after the move `name` no longer
  // holds reliable text to hash.
  item.color = std::string(kCardColors[fnv1a(name) % kCardColors.size()]);
  item.name = std::move(name);
  item.emoji = std::string(media_emoji(type));
  item.sound = std::move(specs.sound);
  item.visual = std::move(specs.visual);
  item.text.reset();
  return item;
}

LicenseInfo attribution_unknown_license(std::string source, std::string url) {
  return LicenseInfo{std::move(source), "", "unknown", std::move(url)};
}

// Goes through the batch overload, so clean-up is the same. front() relies on one card coming back
// for the one put in.
Result<Item> add_imported_items(store::Store& store, Item item, LicenseInfo license) {
  std::vector<Item> one;
  one.push_back(std::move(item));
  auto saved = add_imported_items(store, std::move(one), license);
  if (!saved) return fail(std::move(saved.error()));
  return std::move(saved->front());
}

// Any licence a card already had is replaced by `license`.
Result<std::vector<Item>> add_imported_items(store::Store& store, std::vector<Item> items, const LicenseInfo& license) {
  if (items.empty()) return items;
  std::vector<std::string> files;
  for (auto& item : items) {
    item.license = license;
    // The names are gathered now because the cards are moved into the save and cannot be asked for
    // them after it fails.
    for (auto& f : store::media_names_of(item)) files.push_back(std::move(f));
  }
  auto saved = store::save_items(store, std::move(items));
  if (!saved) {
    for (const auto& f : files) remove_media_file(store, f);
    return fail(std::move(saved.error()));
  }
  return saved;
}

Result<Item> add_staged_item(store::Store& store, Item item, LicenseInfo license) {
  item.license = std::move(license);
  // Read before the card is moved away; both outcomes below need the names.
  std::vector<std::string> files = store::media_names_of(item);
  auto saved = store::store_save_item(store, std::move(item));
  if (!saved) {
    for (const auto& f : files) remove_staged_file(store, f);
    return fail(std::move(saved.error()));
  }
  // Moving only after the save means a failed save has put nothing into the media folder, and
  // clean-up touches staging alone.
  store::move_staged_media(store, files);
  return saved;
}

void remove_staged_file(const store::Store& store, std::string_view file) {
  auto path = store::media_file_path(store::import_staging_dir(store), file);
  if (!path) return;
  std::error_code ec;
  // With an error code, remove does not throw, and a file that is already gone counts as no error.
  fs::remove(*path, ec);
  if (ec) log::warn("import", "import: removing {}: {}", path->string(), ec.message());
}

void remove_media_file(const store::Store& store, std::string_view file) {
  auto path = store.media_file(file);
  if (!path) {
    log::warn("import", "import: removing {}: not a media file name", json::describe_string(file));
    return;
  }
  std::error_code ec;
  fs::remove(*path, ec);
  if (ec) log::warn("import", "import: removing {}: {}", path->string(), ec.message());
}

void remove_media_if_unused(store::Store& store, const std::vector<std::string>& files) {
  store::delete_unused_media(store, files);
}

namespace {

// Walks all cards' media names, so stage_pack_media asks only once a file of the same name but
// other contents is found.
bool named_by_library(const store::Store& store, const std::string& name) {
  bool named = false;
  store::with_library(store, [&](const std::vector<Item>& items) {
    for (const auto& item : items)
      for (const auto& n : store::media_names_of(item))
        if (n == name) named = true;
  });
  return named;
}

// Sound and visual are both changed because a video card can name one file in both. Visual sources
// other than File are left alone.
void rename_media(Item& card, const std::string& from, const std::string& to) {
  if (card.sound && card.sound->file == from) card.sound->file = to;
  if (card.visual)
    if (auto* f = std::get_if<visual_source::File>(&card.visual->source); f && f->file == from) f->file = to;
}

}  // namespace

// On failure, names staged by earlier rounds remain in `staged`, and the caller has to remove
// those files. install_pack_items does so by noting the list's size before the call.
Status stage_pack_media(const store::Store& store, Item& card, const fs::path& pack_media_dir,
                        std::vector<std::string>& staged) {
  const fs::path staging = store::import_staging_dir(store);
  for (const auto& pack_name : store::media_names_of(card)) {
    // The name is joined to three folders below, so anything but a bare file name ends the card
    // here.
    if (!store::is_bare_media_name(pack_name))
      return fail("invalid media file name " + json::describe_string(pack_name));
    // `staged` may be shared by several cards, so a file they have in common is copied once.
    if (std::find(staged.begin(), staged.end(), pack_name) != staged.end()) continue;
    const fs::path source = pack_media_dir / pack_name;
    const fs::path present = store.media_dir() / pack_name;
    std::string name = pack_name;
    struct stat st {};
    if (::stat(present.c_str(), &st) == 0) {
      // Contents decide, not the name: an identical file needs no copy and is not added to
      // `staged`.
      if (files::same_contents(source, present)) continue;
      // Another file under the pack's name: a copy an earlier run cut short is replaced, but one
      // a card plays is that card's, and this card gets a copy of its own.
      if (named_by_library(store, pack_name)) {
        name = unique_media_file_name(file_stem_text(pack_name), file_extension_lower(pack_name));
        rename_media(card, pack_name, name);
      }
    }
    // `name` is still the pack's unless the card was renamed above, so an unclaimed leftover is
    // replaced when the staged copy moves in.
    if (auto failed = files::copy_file(source, staging / name, files::Flush::yes)) {
      Error e = os_error(failed.error);
      return fail(failed.writing
                      ? std::move(e).context(writing(staging / name)).context("copying pack media " + pack_name)
                      : std::move(e).context("copying pack media " + pack_name));
    }
    // Recorded only once the copy has succeeded.
    staged.push_back(std::move(name));
  }
  return {};
}

}  // namespace qb::import
