// Sounds a damaged start finds in the media folder that no card names: the cards past a cut left
// them behind. They are counted in the notice and, when the streamer asks, each becomes a card.

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_set>

#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "store/data/media_names.hpp"

namespace qb::store {

namespace {

// The extensions an import takes as audio (import/media_types.cpp, a module above this one): a
// .webm there is a video, so it is no sound to make a card of here.
bool sound_file_name(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kSoundExtensions{".mp3", ".wav", ".ogg",  ".oga",
                                                                    ".m4a", ".aac", ".flac", ".opus"};
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(kSoundExtensions.begin(), kSoundExtensions.end(),
                     [&](std::string_view ext) { return lower.size() > ext.size() && lower.ends_with(ext); });
}

// "air-horn-1a2b3c4d.mp3" as an import named it gives "air horn".
std::string card_name_for(const std::string& file) {
  std::string stem = fs::path(file).stem().string();
  const std::size_t dash = stem.rfind('-');
  if (dash != std::string::npos && stem.size() - dash == 9 &&
      std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(dash) + 1, stem.end(),
                  [](unsigned char c) { return std::isxdigit(c); }))
    stem.resize(dash);
  std::replace(stem.begin(), stem.end(), '-', ' ');
  return stem.empty() ? file : stem;
}

void add_names_of(const Item& card, std::unordered_set<std::string>& named) {
  for (auto& n : media_names_of(card)) named.insert(std::move(n));
}

}  // namespace

void Store::note_orphan_sounds(std::vector<SetAsideFile>& moved) const {
  auto entry = std::find_if(moved.begin(), moved.end(),
                            [&](const SetAsideFile& m) { return m.file == data_dir_ / kLibraryFile; });
  if (entry == moved.end()) return;
  std::unordered_set<std::string> named;
  {
    std::shared_lock lk(lock_);
    for (const auto& card : contents_.library) add_names_of(card, named);
  }
  {
    std::lock_guard g(kept_mu_);
    named.insert(kept_media_.begin(), kept_media_.end());
  }
  for (const auto& [id, card] : read_pack_defaults_file(data_dir_, clock_)) add_names_of(card, named);
  std::error_code ec;
  for (fs::directory_iterator it(media_dir_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code kind;
    if (is_bare_media_name(name) && sound_file_name(name) && !named.contains(name) && it->is_regular_file(kind))
      entry->orphan_sounds.push_back(std::move(name));
  }
  std::sort(entry->orphan_sounds.begin(), entry->orphan_sounds.end());
}

Result<std::vector<Item>> Store::add_orphan_sounds() {
  std::lock_guard writer(library_writer_);
  std::unordered_set<std::string> named;
  for (const auto& card : contents_.library) add_names_of(card, named);
  std::vector<Item> cards;
  for (const auto& m : report_.set_aside)
    for (const auto& name : m.orphan_sounds) {
      std::error_code ec;
      // Named since (a bring-back, an attach) or gone: nothing to add.
      if (named.contains(name) || !fs::is_regular_file(media_dir_ / name, ec)) continue;
      Item card;
      card.name = card_name_for(name);
      card.sound.emplace().file = name;
      cards.push_back(std::move(card));
      named.insert(name);
    }
  if (cards.empty()) return cards;
  return save_items_held(std::move(cards));
}

}  // namespace qb::store
