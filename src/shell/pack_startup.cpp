#include "shell/pack_startup.hpp"

#include "import/pack_cards.hpp"
#include "import/packs.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"
#include "store/data/store.hpp"

namespace qb::shell {

namespace {

// Marks a first start's seeding from before its first copy until its cards and the seeded flag
// are saved: a start cut short in between seeds again at the next, whatever it left behind.
constexpr std::string_view kSeedingMarker = "starter-seeding";

void seed_starter_pack(store::Store& store, const std::filesystem::path& packs) {
  Settings s = store::store_get_settings(store);
  const std::filesystem::path marker = store.data_dir() / kSeedingMarker;
  std::error_code ec;
  const bool interrupted = std::filesystem::exists(marker, ec);
  // Only a first run gets the starter pack: a library file found at the open (even one moved
  // aside as damaged) means this folder has been used, whatever a reset settings file says.
  const bool seeded = s.starter_seeded || (store.opened().library_file_found && !interrupted);
  if (s.pack_cleanup.empty()) {
    s.pack_cleanup = seeded ? "pending" : "done";
    auto saved = store::store_update_settings(store, s);
    if (!saved) {
      log::error("", "saving pack cleanup state: {}", saved.error().display());
      return;
    }
    s = *saved;
  }
  if (seeded) {
    if (!s.starter_seeded) {
      s.starter_seeded = true;
      if (auto saved = store::store_update_settings(store, s); !saved)
        log::error("", "saving settings: {}", saved.error().display());
    }
    if (interrupted) (void)store::remove_file_if_present(marker);
    return;
  }
  if (!interrupted) {
    if (auto marked = store::write_file_atomic(marker, ""); !marked) {
      log::error("", "first-run packs failed: {}", marked.error().display());
      return;
    }
  }
  auto installed = import::install_starter_pack(store, packs);
  if (!installed) {
    log::error("", "first-run packs failed: {}", installed.error().display());
    return;
  }
  log::info("", "first-run packs: {} items", *installed);
  s.starter_seeded = true;
  if (auto saved = store::store_update_settings(store, s); !saved) {
    log::error("", "saving settings: {}", saved.error().display());
    return;
  }
  if (auto r = store::remove_file_if_present(marker); !r)
    log::warn("", "removing {}: {}", marker.string(), r.error().display());
}

void refresh_packs_on_startup(store::Store& store, const std::filesystem::path& packs) {
  auto revision = import::packs_revision(packs);
  if (!revision) {
    log::warn("", "refreshing pack items failed: {}", revision.error().display());
    return;
  }
  Settings s = store::store_get_settings(store);
  if (s.packs_revision == *revision) return;
  auto changed = import::refresh_installed_packs(store, packs);
  if (!changed) {
    log::warn("", "refreshing pack items failed: {}", changed.error().display());
    return;
  }
  // Taken again: the refresh saved cards, not settings, but a fresh copy costs nothing.
  s = store::store_get_settings(store);
  s.packs_revision = *revision;
  if (auto saved = store::store_update_settings(store, s); !saved) {
    log::warn("", "refreshing pack items failed: {}", saved.error().display());
    return;
  }
  if (*changed > 0) log::info("", "refreshed {} pack items from the bundled packs", *changed);
}

}  // namespace

void prepare_packs_at_startup(store::Store& store, const std::filesystem::path& packs) {
  store::store_set_bundled_pack_ids(store, import::bundled_pack_item_ids(packs));
  seed_starter_pack(store, packs);
  refresh_packs_on_startup(store, packs);
}

}  // namespace qb::shell
