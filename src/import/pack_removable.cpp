/*
 * Lists the library cards that are still equal to what their pack gave them. It gathers the cards
 * of one pack, or of the whole catalogue when no id is given, then compares each library card with
 * its reference inside with_library. A pack that cannot be read fails the whole call, while an id
 * missing from the catalogue gives an empty list.
 */
#include <unordered_map>
#include <unordered_set>

#include "import/pack_cards.hpp"
#include "store/data/store.hpp"
#include "store/item/defaults.hpp"

namespace qb::import {

Result<std::vector<std::string>> pack_removable_items(const store::Store& store, const fs::path& packs,
                                                      const std::optional<std::string>& id,
                                                      const std::vector<std::string>& protected_ids) {
  auto index = read_pack_index(packs);
  if (!index) return fail(std::move(index.error()));
  std::unordered_map<std::string, Item> pack_cards;
  for (const auto& info : *index) {
    if (id && info.id != *id) continue;
    auto cards = read_pack(packs, info.id);
    if (!cards) return fail(std::move(cards.error()));
    for (auto& c : *cards) pack_cards[c.id] = std::move(c);
  }
  PackDefaults defaults = read_pack_defaults(store);
  const store::IdSet played = store::store_copy_played_pack_ids(store);
  const std::unordered_set<std::string> kept(protected_ids.begin(), protected_ids.end());
  std::vector<std::string> out;
  store::with_library(store, [&](const std::vector<Item>& library) {
    for (const auto& card : library) {
      auto pc = pack_cards.find(card.id);
      if (pc == pack_cards.end() || kept.contains(card.id) || card.hotkey) continue;
      if (!id && played.contains(card.id)) continue;
      auto d = defaults.find(card.id);
      // The recorded default wins over the pack's file, so an unedited card still matches after
      // that file changes.
      Item reference = clone_item(d != defaults.end() ? d->second : pc->second);
      // Copied over so that a different creation time alone does not count as an edit.
      reference.created_at = card.created_at;
      if (reference == card) out.push_back(card.id);
    }
  });
  return out;
}

}  // namespace qb::import
