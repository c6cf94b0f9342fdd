// The media folder's own clean-up at start: the files the app itself made there that nothing names
// any more (an old stage background, a save's ".tmp" file cut short). Other files are left alone
// even when no card names them: a streamer or a helper may put one there for a card to come, and
// the trash list (or, when it is damaged, what can still be read of it) names the media of
// deleted cards.

#include <cctype>
#include <unordered_set>

#include "log/log.hpp"
#include "store/data/files.hpp"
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
  // A kept damaged settings file may name a stage picture its recovery could not read: it stays
  // while that file does, whatever of it still parses.
  std::error_code dir_ec;
  for (fs::directory_iterator d(data_dir_, dir_ec); !dir_ec && d != fs::directory_iterator(); d.increment(dir_ec)) {
    const std::string n = d->path().filename().string();
    if (!n.starts_with(std::string(kSettingsFile) + ".corrupt-") &&
        !n.starts_with(std::string(kSettingsFile) + ".bak.corrupt-"))
      continue;
    auto text = read_optional_file(d->path());
    if (!text || !*text) continue;
    for (std::size_t at = (*text)->find(kStageBackgroundPrefix); at != std::string::npos;
         at = (*text)->find(kStageBackgroundPrefix, at + 1)) {
      std::size_t end = at + kStageBackgroundPrefix.size();
      while (end < (*text)->size() && std::isxdigit(static_cast<unsigned char>((**text)[end]))) ++end;
      if ((*text)->compare(end, 4, ".jpg") == 0) named.insert((*text)->substr(at, end + 4 - at));
    }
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
