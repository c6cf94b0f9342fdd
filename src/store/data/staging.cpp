// Imported media wait in a folder of their own until the cards that name them are saved, so an
// import cut short (a crash, a kill) leaves nothing in the media folder that no card names.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <unordered_set>

#include "files/files.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "store/data/media_names.hpp"

namespace qb::store {

namespace {

// Moves one staged file into the media folder, under the same name.
void move_into_media(const Store& store, std::string_view name) {
  auto from = media_file_path(import_staging_dir(store), name), to = store.media_file(name);
  if (!from || !to) return;
  int e = files::rename_file(*from, *to);
  if (e == 0) return;
  // A media folder linked onto another disk takes a copy, durable before the staged file goes:
  // the card already names it.
  if (e == EXDEV && (e = files::copy_file(*from, *to, files::Flush::yes).error) == 0) {
    ::unlink(from->c_str());
    return;
  }
  log::warn("store", "store: moving imported {} into {}: {}", name, store.media_dir().string(), os_error(e).display());
}

// The moves are flushed so the files stay in the media folder; a move lost in a power cut is
// only a file found in the staging folder at the next start, which moves it again.
void flush_media_folder(const Store& store) {
  if (int e = files::sync_folder(store.media_dir()))
    log::warn("store", "store: flushing {}: {}", store.media_dir().string(), os_error(e).display());
}

}  // namespace

fs::path Store::import_staging_dir() const { return data_dir_ / kImportStagingFolder; }

Status Store::prepare_import_staging() const {
  const fs::path dir = import_staging_dir();
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  if (auto made = create_private_dirs(dir); !made) return made;
  // The folder's own entry reaches the disk before any save names a file inside it: else a power
  // cut could lose the folder, and the file with it, while the library already names it.
  if (int e = files::sync_folder(data_dir_)) return fail(os_error(e).context("flushing " + data_dir_.string()));
  return {};
}

void Store::move_staged_media(const std::vector<std::string>& names) const {
  if (names.empty()) return;
  for (const auto& n : names) move_into_media(*this, n);
  flush_media_folder(*this);
}

void Store::finish_staged_imports() const {
  const fs::path dir = import_staging_dir();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;  // none: the usual start
  std::unordered_set<std::string> used;
  {
    std::shared_lock lk(lock_);
    for (const auto& item : contents_.library)
      for (auto& n : media_names_of(item)) used.insert(std::move(n));
  }
  // A run that stopped after its save and before its moves: those files belong to cards.
  // A card of a damaged library the open set aside may name one too. Whatever else is here was
  // never named by a saved card (a copy cut short among them).
  bool moved = false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (used.contains(name) || kept_cards_name(name)) {
      move_into_media(*this, name);
      moved = true;
    } else if (auto r = remove_file_if_present(it->path()); !r)
      log::warn("store", "store: removing {}: {}", it->path().string(), r.error().display());
  }
  if (moved) flush_media_folder(*this);
  fs::remove(dir, ec);
}

}  // namespace qb::store
