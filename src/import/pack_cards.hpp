#pragma once
// Installing pack cards into the library, following the packs when they change, and finding
// the pack cards the user never touched.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"
#include "import/packs.hpp"

namespace qb::import {

// Adds the pack's cards that the library does not hold yet (only those of `item_ids` when
// given), copying their media and recording each in the pack defaults.
Result<std::vector<Item>> install_pack_items(store::Store& store, const fs::path& packs, std::string_view id,
                                             const std::optional<std::vector<std::string>>& item_ids);
// The "starter" pack whole; answers how many cards were added.
Result<std::size_t> install_starter_pack(store::Store& store, const fs::path& packs);

// Merges the current pack cards into the library cards that came from them, field by field,
// keeping whatever the user changed; answers how many cards were saved.
Result<std::size_t> refresh_installed_packs(store::Store& store, const fs::path& packs);
// The three-way merge of one card with its base and its pack card.
Item merge_pack_card(const Item& card, const Item& base, const Item& pack);

// The ids of library cards of the covered packs (one pack, or all) that still stand as
// installed: not protected, no hotkey, (for all packs) never played.
Result<std::vector<std::string>> pack_removable_items(const store::Store& store, const fs::path& packs,
                                                      const std::optional<std::string>& id,
                                                      const std::vector<std::string>& protected_ids);

}  // namespace qb::import
