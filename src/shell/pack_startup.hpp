#pragma once
// The start-up bookkeeping of the built-in packs: which cards come from them, the cleanup
// offer's state, the starter pack on a first run, and following changed pack files. Every
// failure is logged; none stops start-up.

#include <filesystem>

namespace qb::store {
class Store;
}

namespace qb::shell {

void prepare_packs_at_startup(store::Store& store, const std::filesystem::path& packs);

}  // namespace qb::shell
