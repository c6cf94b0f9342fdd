#include <mutex>
#include <unordered_set>

#include "import/media.hpp"
#include "import/pack_cards.hpp"
#include "json/error.hpp"
#include "log/log.hpp"
#include "store/data/store.hpp"
#include "store/item/defaults.hpp"

namespace qb::import {

namespace {
// Each installation reads the pack defaults at its start and writes them whole at its end;
// holding this across both keeps two installations from losing each other's entries.
std::mutex pack_defaults_mutex;
}  // namespace

Result<std::vector<Item>> install_pack_items(store::Store& store, const fs::path& packs, std::string_view id,
                                             const std::optional<std::vector<std::string>>& item_ids) {
  auto cards = read_pack(packs, id);
  if (!cards) return fail(std::move(cards.error()));
  std::unordered_set<std::string> present;
  for (auto& id : store::item_ids(store)) present.insert(std::move(id));
  std::unordered_set<std::string> wanted;
  if (item_ids) wanted.insert(item_ids->begin(), item_ids->end());
  const fs::path pack_media = packs / "media";

  std::lock_guard g(pack_defaults_mutex);
  PackDefaults defaults = read_pack_defaults(store);
  std::vector<Item> saved;
  for (const auto& card : *cards) {
    if (present.contains(card.id)) continue;
    if (item_ids && !wanted.contains(card.id)) continue;
    if (auto copied = copy_pack_media(card, pack_media, store.media_dir()); !copied) {
      log::warn("import", "import: pack {} item {} skipped: {}", id, json::describe_string(card.id),
                copied.error().display());
      continue;
    }
    defaults[card.id] = clone_item(card);
    auto s = store::store_save_item(store, clone_item(card));
    if (!s) return fail(std::move(s.error()));
    saved.push_back(std::move(*s));
  }
  if (!saved.empty())
    if (auto w = write_pack_defaults(store, defaults); !w) return fail(std::move(w.error()));
  return saved;
}

Result<std::size_t> install_starter_pack(store::Store& store, const fs::path& packs) {
  auto r = install_pack_items(store, packs, "starter", std::nullopt);
  if (!r) return fail(std::move(r.error()));
  return r->size();
}

}  // namespace qb::import
