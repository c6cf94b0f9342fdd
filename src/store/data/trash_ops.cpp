// Undoable deletions: delete batches, restore, the delayed purge, trash.json and the guarded
// deletion of media files. Each runs under the library writer's mutex, which alone guards the
// batches, so the in-use and held tests see the library and batches that reach the disk.

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "ids/ids.hpp"
#include "json/error.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "store/data/media_names.hpp"

namespace qb::store {

namespace {

using NameSet = std::unordered_set<std::string>;

NameSet names_in_use(const std::vector<Item>& library) {
  NameSet used;
  for (const auto& item : library)
    for (auto& n : media_names_of(item)) used.insert(std::move(n));
  return used;
}

NameSet names_held(const std::vector<TrashBatch>& batches) {
  NameSet held;
  for (const auto& b : batches)
    for (const auto& e : b.items)
      for (auto& n : media_names_of(e.item)) held.insert(std::move(n));
  return held;
}

// Each media name of the batches' cards once, in first-seen order.
std::vector<std::string> batch_media_names(const std::vector<TrashBatch>& batches) {
  std::vector<std::string> out;
  NameSet seen;
  for (const auto& b : batches)
    for (const auto& e : b.items)
      for (auto& n : media_names_of(e.item))
        if (seen.insert(n).second) out.push_back(std::move(n));
  return out;
}

std::int64_t expiry_from(std::int64_t now_ms) {
  if (now_ms < 0) return kUndoMs;
  if (now_ms > std::numeric_limits<std::int64_t>::max() - kUndoMs) return std::numeric_limits<std::int64_t>::max();
  return now_ms + kUndoMs;
}

void delete_unneeded(const Store& store, const std::vector<std::string>& names, const NameSet& used,
                     const NameSet& held) {
  NameSet done;
  for (const auto& n : names) {
    if (!done.insert(n).second || used.contains(n) || held.contains(n)) continue;
    delete_media_file(store, n);
  }
}

}  // namespace

void save_trash_file(const fs::path& data_dir, const std::vector<Item>& library, const std::vector<TrashBatch>& batches,
                     const std::vector<std::string>& releasing) {
  const fs::path path = data_dir / kTrashFile;
  NameSet used = names_in_use(library);
  std::vector<std::string> names;
  NameSet listed;
  for (auto& n : batch_media_names(batches))
    if (!used.contains(n) && listed.insert(n).second) names.push_back(std::move(n));
  // Still in use by the card about to drop them: the next start keeps them if that save never
  // landed, as the card then still names them.
  for (const auto& n : releasing)
    if (listed.insert(n).second) names.push_back(n);
  Status r = names.empty() ? remove_file_if_present(path) : write_file_atomic(path, name_list_text(names));
  if (!r) log::warn("store", "store: updating {}: {}", path.string(), r.error().display());
}

void Store::delete_media_files(const std::vector<std::string>& names) const {
  // Nothing to delete needs no set of the names every card uses (each open without a trash.json).
  if (names.empty()) return;
  delete_unneeded(*this, names, names_in_use(contents_.library), names_held(contents_.batches));
}

void delete_media_file(const Store& store, std::string_view name) {
  if (store.kept_cards_name(name)) return;
  auto path = store.media_file(name);
  if (!path) {
    log::warn("store", "store: refusing to delete media named {}", json::describe_string(name));
    return;
  }
  if (auto r = remove_file_if_present(*path); !r)
    log::warn("store", "store: deleting media {}: {}", name, r.error().display());
}

Result<DeleteOutcome> Store::delete_items(const std::vector<std::string>& ids) {
  std::lock_guard writer(library_writer_);
  auto& c = contents_;
  const NameSet wanted(ids.begin(), ids.end());
  std::vector<TrashEntry> removed;
  std::vector<Item> kept;
  std::vector<std::size_t> origin;
  kept.reserve(c.library.size());
  for (std::size_t pos = 0; pos < c.library.size(); ++pos) {
    if (wanted.contains(c.library[pos].id)) {
      removed.push_back({pos, c.library[pos]});
    } else {
      kept.push_back(c.library[pos]);
      origin.push_back(pos);
    }
  }
  if (removed.empty()) return DeleteOutcome{};

  TrashBatch batch{ids::uuid_v4(), removed, expiry_from(clock_.wall_ms())};
  std::string batch_id = batch.id;
  c.batches.push_back(std::move(batch));
  // trash.json first: if the process dies after the library write, the next start still
  // cleans up the media of the deleted cards.
  save_trash_file(data_dir_, kept, c.batches, c.releasing);
  if (auto w = save_library_file(library_slots(kept, origin)); !w) {
    c.batches.pop_back();
    save_trash_file(data_dir_, c.library, c.batches, c.releasing);
    return fail(std::move(w.error()));
  }
  publish_library(std::move(kept));
  return DeleteOutcome{std::move(removed), std::move(batch_id)};
}

Result<RestoreOutcome> Store::restore_items(std::string_view batch_id) {
  std::lock_guard writer(library_writer_);
  auto& c = contents_;
  auto it = std::find_if(c.batches.begin(), c.batches.end(), [&](const TrashBatch& b) { return b.id == batch_id; });
  if (it == c.batches.end()) return fail(std::string("UNDO_EXPIRED: nothing to restore"));

  std::vector<Item> working = c.library;
  std::vector<std::size_t> origin(working.size());
  for (std::size_t i = 0; i < origin.size(); ++i) origin[i] = i;
  RestoreOutcome out;
  std::vector<std::string> set_aside_media;
  for (const auto& e : it->items) {
    bool present = std::any_of(working.begin(), working.end(), [&](const Item& i) { return i.id == e.item.id; });
    if (present) {
      for (auto& n : media_names_of(e.item)) set_aside_media.push_back(std::move(n));
      continue;
    }
    auto at = static_cast<std::ptrdiff_t>(std::min(e.position, working.size()));
    working.insert(working.begin() + at, e.item);
    origin.insert(origin.begin() + at, LibrarySlot::kChanged);
    out.items.push_back(e.item);
  }
  if (!out.items.empty()) {
    if (auto w = save_library_file(library_slots(working, origin)); !w) return fail(std::move(w.error()));
  }
  if (!out.items.empty()) publish_library(std::move(working));
  c.batches.erase(it);
  delete_media_files(set_aside_media);
  save_trash_file(data_dir_, c.library, c.batches, c.releasing);
  return out;
}

bool Store::keep_batch(std::string_view batch_id) {
  std::lock_guard writer(library_writer_);
  auto& c = contents_;
  auto it = std::find_if(c.batches.begin(), c.batches.end(), [&](const TrashBatch& b) { return b.id == batch_id; });
  if (it == c.batches.end()) return false;
  it->expires_at = std::max(it->expires_at, expiry_from(clock_.wall_ms()));
  return true;
}

void Store::delete_unused_media(const std::vector<std::string>& names) {
  std::lock_guard writer(library_writer_);
  delete_media_files(names);
}

// Both run under the library writer's mutex alone, as every other change of the batches and of
// trash.json does: nothing a reader copies changes, so the store lock is not needed, and a play
// looking up a card never waits for trash.json's flush.
void Store::begin_release(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::lock_guard writer(library_writer_);
  auto& c = contents_;
  c.releasing.insert(c.releasing.end(), names.begin(), names.end());
  save_trash_file(data_dir_, c.library, c.batches, c.releasing);
}

void Store::end_release(const std::vector<std::string>& names, bool saved) {
  if (names.empty()) return;
  std::lock_guard writer(library_writer_);
  auto& c = contents_;
  for (const auto& n : names)
    if (auto it = std::find(c.releasing.begin(), c.releasing.end(), n); it != c.releasing.end()) c.releasing.erase(it);
  if (saved) {
    // Another save still releasing a name keeps it until that one ends.
    NameSet held = names_held(c.batches);
    held.insert(c.releasing.begin(), c.releasing.end());
    delete_unneeded(*this, names, names_in_use(c.library), held);
  }
  save_trash_file(data_dir_, c.library, c.batches, c.releasing);
}

void Store::purge_expired_trash(std::int64_t now_ms) {
  std::lock_guard writer(library_writer_);
  auto& c = contents_;
  auto expired_at = [now_ms](const TrashBatch& b) { return b.expires_at <= now_ms; };
  if (std::none_of(c.batches.begin(), c.batches.end(), expired_at)) return;
  std::vector<TrashBatch> expired, pending;
  for (auto& b : c.batches) (expired_at(b) ? expired : pending).push_back(std::move(b));
  c.batches = std::move(pending);
  delete_unneeded(*this, batch_media_names(expired), names_in_use(c.library), names_held(c.batches));
  save_trash_file(data_dir_, c.library, c.batches, c.releasing);
}

rt::TimerHandle trash_purge_task(std::shared_ptr<Store> store, rt::Timers& timers) {
  return timers.after(kPurgeDelay,
                      [store = std::move(store)] { store_purge_expired_trash(*store, unix_ms_or(store->clock(), 0)); });
}

}  // namespace qb::store
