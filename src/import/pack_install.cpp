#include <mutex>
#include <unordered_set>

#include "import/media.hpp"
#include "import/pack_cards.hpp"
#include "json/error.hpp"
#include "log/log.hpp"
#include "store/data/store.hpp"
#include "store/item/defaults.hpp"

namespace qb::import {

Result<std::vector<Item>> install_pack_items(store::Store& store, const fs::path& packs, std::string_view id,
                                             const std::optional<std::vector<std::string>>& item_ids) {
  auto cards = read_pack(packs, id);
  if (!cards) return fail(std::move(cards.error()));
  std::unordered_set<std::string> present;
  for (auto& id : store::item_ids(store)) present.insert(std::move(id));
  std::unordered_set<std::string> wanted;
  if (item_ids) wanted.insert(item_ids->begin(), item_ids->end());
  const fs::path pack_media = packs / "media";

  std::lock_guard g(pack_defaults_mutex());
  PackDefaults defaults = read_pack_defaults(store);
  if (auto d = store::prepare_import_staging(store); !d) return fail(std::move(d.error()));
  // Every copy first, into the staging folder; then the cards in one library save; then the
  // files move in. A kill before the save leaves no card and no file, after it the next start
  // moves the staged files on: never a card naming a file cut short, nor half a pack.
  std::vector<Item> chosen;
  std::vector<std::string> staged;
  for (const auto& card : *cards) {
    if (present.contains(card.id)) continue;
    if (item_ids && !wanted.contains(card.id)) continue;
    Item copy = clone_item(card);
    const std::size_t before = staged.size();
    if (auto ready = stage_pack_media(store, copy, pack_media, staged); !ready) {
      log::warn("import", "import: pack {} item {} skipped: {}", id, json::describe_string(card.id),
                ready.error().display());
      for (std::size_t i = before; i < staged.size(); ++i) remove_staged_file(store, staged[i]);
      staged.resize(before);
      continue;
    }
    defaults[card.id] = clone_item(card);
    chosen.push_back(std::move(copy));
  }
  if (chosen.empty()) return std::vector<Item>{};
  auto unstage = [&](Error e) {
    for (const auto& f : staged) remove_staged_file(store, f);
    return fail(std::move(e));
  };
  if (!staged.empty())
    if (auto flushed = flush_new_media(store::import_staging_dir(store), true); !flushed)
      return unstage(std::move(flushed.error()));
  auto saved = store::save_items(store, std::move(chosen));
  if (!saved) return unstage(std::move(saved.error()));
  store::move_staged_media(store, staged);
  if (auto w = write_pack_defaults(store, defaults); !w) return fail(std::move(w.error()));
  return std::move(*saved);
}

Result<std::size_t> install_starter_pack(store::Store& store, const fs::path& packs) {
  auto r = install_pack_items(store, packs, "starter", std::nullopt);
  if (!r) return fail(std::move(r.error()));
  return r->size();
}

}  // namespace qb::import
