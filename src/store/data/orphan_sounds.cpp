// Media a damaged start finds in the media folder that no card names: the cards past a cut left
// them behind. They are counted in the notice and, when the streamer asks, each becomes a card
// again: a pack card's files as that pack card, any other sound, picture or video as a card of its
// own. The list is kept beside the offer's mark (library-orphans.json) until the streamer adds them
// or dismisses the line, so a decision on the kept library or a restart does not lose it.

#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "log/log.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "store/data/media_names.hpp"

namespace qb::store {

namespace {

bool ends_with_one_of(std::string_view name, std::span<const std::string_view> extensions) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(extensions.begin(), extensions.end(),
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

Status write_orphan_list(const fs::path& data_dir, const std::vector<std::string>& names) {
  const fs::path path = data_dir / kOrphanMediaFile;
  if (names.empty()) return remove_durably(path);
  return write_file_atomic(path, name_list_text(names));
}

}  // namespace

// The extensions an import takes as each kind (import/media_types.cpp, a module above this one):
// a .webm there is a video.
OrphanKind orphan_kind(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kSounds{".mp3", ".wav", ".ogg",  ".oga",
                                                           ".m4a", ".aac", ".flac", ".opus"};
  static constexpr std::array<std::string_view, 7> kPictures{".gif", ".png", ".jpg", ".jpeg", ".svg", ".webp", ".apng"};
  static constexpr std::array<std::string_view, 4> kVideos{".mp4", ".mov", ".m4v", ".webm"};
  // The stage preview's own pictures are no meme's.
  if (name.starts_with(kStageBackgroundPrefix)) return OrphanKind::none;
  if (ends_with_one_of(name, kSounds)) return OrphanKind::sound;
  if (ends_with_one_of(name, kPictures)) return OrphanKind::picture;
  if (ends_with_one_of(name, kVideos)) return OrphanKind::video;
  return OrphanKind::none;
}

Item plain_orphan_card(const std::string& file, OrphanKind kind) {
  Item card;
  card.name = card_name_for(file);
  if (kind == OrphanKind::sound) card.sound.emplace().file = file;
  else
    card.visual.emplace().source =
        visual_source::File{file, kind == OrphanKind::video ? MediaKind::Video : MediaKind::Image};
  return card;
}

std::vector<Item> Store::plan_orphan_cards(const std::vector<std::string>& names, const PackDefaultCards& defaults,
                                           const OrphanCardMaker& make) const {
  std::unordered_set<std::string> named;
  for (const auto& card : contents_.library) add_names_of(card, named);
  named.insert(kept_media_.begin(), kept_media_.end());
  std::vector<std::string> left;
  for (const auto& name : names) {
    std::error_code ec;
    // Named since (a bring-back, an attach, a card of its own) or gone: nothing to add.
    if (orphan_kind(name) == OrphanKind::none || named.contains(name) || !fs::is_regular_file(media_dir_ / name, ec))
      continue;
    left.push_back(name);
  }
  std::vector<Item> cards;
  // A pack card none of whose files the board names comes back as the pack put it, its id kept.
  for (const auto& [id, card] : defaults) {
    const std::vector<std::string> files = media_names_of(card);
    if (files.empty() || contents_.index.find(contents_.library, id)) continue;
    const bool all_left = std::all_of(files.begin(), files.end(), [&](const std::string& f) {
      return std::find(left.begin(), left.end(), f) != left.end();
    });
    if (!all_left) continue;
    cards.push_back(card);
    for (const auto& f : files) std::erase(left, f);
  }
  for (const auto& name : left)
    cards.push_back(make ? make(name, orphan_kind(name)) : plain_orphan_card(name, orphan_kind(name)));
  return cards;
}

void Store::note_orphan_media(std::vector<SetAsideFile>& moved) {
  const fs::path library = data_dir_ / kLibraryFile;
  auto entry = std::find_if(moved.begin(), moved.end(), [&](const SetAsideFile& m) { return m.file == library; });
  // The list an earlier damaged start kept, still offered.
  const fs::path path = data_dir_ / kOrphanMediaFile;
  std::vector<std::string> kept_list;
  auto text = read_optional_file(path);
  if (!text) log::warn("store", "store: {}", text.error().display());
  else if (*text) {
    if (auto names = parse_name_list(**text)) kept_list = std::move(*names);
    else if (auto m = move_aside_corrupt(path, qb::Error(names.error().log_text()), clock_.wall_ms()); !m)
      log::warn("store", "store: {}", m.error().display());
    else moved.push_back(SetAsideFile{path, *m});
    entry = std::find_if(moved.begin(), moved.end(), [&](const SetAsideFile& m) { return m.file == library; });
  }
  std::vector<std::string> names = kept_list;
  if (entry != moved.end()) {
    // A damage at this start or an offer still open: whatever no card names now joins the list.
    std::unordered_set<std::string> named;
    for (const auto& card : contents_.library) add_names_of(card, named);
    named.insert(kept_media_.begin(), kept_media_.end());
    std::error_code ec;
    for (fs::directory_iterator it(media_dir_, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::error_code kind;
      if (is_bare_media_name(name) && orphan_kind(name) != OrphanKind::none && !named.contains(name) &&
          it->is_regular_file(kind))
        names.push_back(std::move(name));
    }
  }
  if (names.empty()) return;
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const std::vector<Item> cards = plan_orphan_cards(names, read_pack_defaults_file(data_dir_, clock_), {});
  // Only what can still become a card stays listed.
  std::vector<std::string> offered;
  for (const auto& card : cards)
    for (auto& n : media_names_of(card)) offered.push_back(std::move(n));
  std::sort(offered.begin(), offered.end());
  if (offered != kept_list)
    if (auto w = write_orphan_list(data_dir_, offered); !w)
      log::warn("store", "store: the sounds no card names are offered for this run only: {}", w.error().display());
  orphan_media_ = offered;
  if (cards.empty()) return;
  if (entry == moved.end()) {
    // The kept library was decided at an earlier start: the line stands on its own.
    moved.push_back(SetAsideFile{library, fs::path()});
    moved.back().earlier = true;
    entry = moved.end() - 1;
  }
  entry->orphan_media = std::move(offered);
  entry->orphan_cards = cards.size();
}

Result<std::vector<Item>> Store::add_orphan_media(const OrphanCardMaker& make) {
  std::lock_guard writer(library_writer_);
  if (orphan_media_.empty()) return std::vector<Item>{};
  std::vector<Item> cards = plan_orphan_cards(orphan_media_, read_pack_defaults_file(data_dir_, clock_), make);
  std::vector<Item> saved;
  if (!cards.empty()) {
    auto s = save_items_held(std::move(cards));
    if (!s) return fail(std::move(s.error()));
    saved = std::move(*s);
  }
  // Only after the save: a run stopped before it offers them again. A list that cannot be removed
  // offers nothing more: every file it names is a card's now.
  if (auto r = write_orphan_list(data_dir_, {}); !r) log::warn("store", "store: {}", r.error().display());
  orphan_media_.clear();
  return saved;
}

std::vector<std::string> Store::offered_orphan_media() {
  std::lock_guard writer(library_writer_);
  return orphan_media_;
}

Status Store::dismiss_orphan_media() {
  std::lock_guard writer(library_writer_);
  if (auto r = write_orphan_list(data_dir_, {}); !r) return r;
  orphan_media_.clear();
  return {};
}

}  // namespace qb::store
