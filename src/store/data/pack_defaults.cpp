// pack-defaults.json: the pack's own version of each installed pack card, the base a refresh
// merges the streamer's edits from. Read under the rules of every store file: a damaged one is
// moved aside and told, never read as empty and then written over.

#include "json/error.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "store/item/entry_ids.hpp"
#include "store/item/item_json.hpp"
#include "text/text.hpp"

namespace qb::store {

PackDefaultCards read_pack_defaults_file(const fs::path& data_dir, const rt::Clock& clock,
                                         std::vector<SetAsideFile>* moved) {
  const fs::path path = data_dir / kPackDefaultsFile;
  auto raw = read_optional_file(path);
  if (!raw) {
    log::warn("store", "store: {}", raw.error().display());
    return {};
  }
  if (!*raw) return {};
  json::Expected<PackDefaultCards> cards = text::is_valid_utf8(**raw)
                                               ? read_item_map_text(**raw)
                                               : json::unexpected(json::Error{"invalid UTF-8", std::nullopt});
  if (cards) {
    // Numbered as the installed cards were at their save.
    for (auto& [id, card] : *cards) give_entry_ids(card);
    return std::move(*cards);
  }
  auto kept = move_aside_corrupt(path, qb::Error(cards.error().log_text()), clock.wall_ms());
  if (!kept) {
    log::warn("store", "store: {}", kept.error().display());
    return {};
  }
  if (moved) moved->push_back(SetAsideFile{path, *kept});
  return {};
}

}  // namespace qb::store
