// The media folder's own clean-up at start: the files the app itself made there that nothing names
// any more (an old stage background, a save's ".tmp" file cut short). Other files are left alone
// even when no card names them: a streamer or a helper may put one there for a card to come, and
// the trash list (or, when it is damaged, what can still be read of it) names the media of
// deleted cards.

#include <unordered_set>

#include "log/log.hpp"
#include "store/data/internal.hpp"
#include "store/data/media_names.hpp"

namespace qb::store {

void Store::sweep_unnamed_media() const {
  std::unordered_set<std::string> named;
  {
    std::shared_lock lk(lock_);
    const auto& c = contents_;
    for (const auto& item : c.library)
      for (auto& n : media_names_of(item)) named.insert(std::move(n));
    for (const auto& b : c.batches)
      for (const auto& e : b.items)
        for (auto& n : media_names_of(e.item)) named.insert(std::move(n));
    if (c.settings.stage.preview_image) named.insert(*c.settings.stage.preview_image);
  }
  std::error_code ec;
  fs::directory_iterator it(media_dir_, ec);
  std::size_t removed = 0;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code kind;
    // A ".tmp" file is a save cut short, whatever it was to become.
    // A stage picture stays while the settings' stage did not read: the kept damaged file names it.
    const bool app_made = name.ends_with(".tmp") || (name.starts_with(kStageBackgroundPrefix) && !stage_member_lost_);
    if (!app_made || !is_bare_media_name(name) || named.contains(name) || !it->is_regular_file(kind)) continue;
    delete_media_file(*this, name);
    ++removed;
  }
  if (removed) log::info("store", "store: removed {} media files nothing names", removed);
}

}  // namespace qb::store
