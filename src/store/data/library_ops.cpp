// Saving, reading and reordering cards, and the played pack card ids, under the library writer's
// mutex as the store's lock rule says.

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "ids/ids.hpp"
#include "json/record_ranges.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "store/item/entry_ids.hpp"
#include "store/item/json_tables.hpp"
#include "text/text.hpp"

namespace qb::store {

namespace {

constexpr std::string_view kPackPrefix = "pack-";

// A card sent with length 0 for the sound it already has comes from an editor opened before that
// sound was measured: the measured length and levelling gain stay (the editor cannot set either),
// so the card does not play unlevelled until the next start measures it again.
void keep_measured_sound(Item& next, const Item& stored) {
  if (!next.sound || !stored.sound) return;
  SoundSpec& sent = *next.sound;
  const SoundSpec& kept = *stored.sound;
  if (sent.duration_ms != 0 || kept.duration_ms == 0 || sent.file != kept.file) return;
  sent.duration_ms = kept.duration_ms;
  sent.gain_db = kept.gain_db;
}

}  // namespace

void Store::publish_library(std::vector<Item> next) {
  // The indexes are built on the new list before the lock; all are then swapped in together, and
  // the old list is freed after it.
  LibraryIndex index, names(LibraryIndex::By::lowered_name);
  index.rebuild(next);
  names.rebuild(next);
  {
    std::unique_lock lk(lock_);
    contents_.library.swap(next);
    std::swap(contents_.index, index);
    std::swap(contents_.names, names);
    library_watch_.send(std::monostate{});
  }
}

std::vector<std::string> media_names_of(const Item& item) {
  std::vector<std::string> names;
  if (item.sound && !item.sound->file.empty()) names.push_back(item.sound->file);
  if (item.visual) {
    // A video card whose sound is the video's own track names that file once.
    if (auto* f = std::get_if<visual_source::File>(&item.visual->source);
        f && !f->file.empty() && (names.empty() || names.front() != f->file))
      names.push_back(f->file);
  }
  return names;
}

Result<Item> store_save_item(Store& store, Item item) {
  std::vector<Item> one;
  one.push_back(std::move(item));
  auto saved = save_items(store, std::move(one));
  if (!saved) return fail(std::move(saved.error()));
  return std::move(saved->front());
}

Result<std::vector<Item>> Store::save_items(std::vector<Item> items) {
  std::lock_guard writer(library_writer_);
  return save_items_held(std::move(items));
}

Result<std::optional<Item>> Store::modify_item(std::string_view id, const std::function<bool(Item&)>& change) {
  std::lock_guard writer(library_writer_);
  auto at = contents_.index.find(contents_.library, id);
  if (!at) return std::optional<Item>{};
  std::vector<Item> one{contents_.library[*at]};
  if (!change(one.front())) return std::optional<Item>{};
  auto saved = save_items_held(std::move(one));
  if (!saved) return fail(std::move(saved.error()));
  return std::optional<Item>(std::move(saved->front()));
}

Result<std::vector<Item>> Store::modify_items(const std::vector<std::string>& ids,
                                              const std::function<bool(Item&)>& change) {
  std::lock_guard writer(library_writer_);
  std::vector<Item> changed;
  for (const auto& id : ids) {
    auto at = contents_.index.find(contents_.library, id);
    if (!at) continue;
    Item card = contents_.library[*at];
    if (change(card)) changed.push_back(std::move(card));
  }
  if (changed.empty()) return changed;
  return save_items_held(std::move(changed));
}

Result<std::vector<Item>> Store::save_items_held(std::vector<Item> items) {
  for (auto& item : items) {
    if (item.id.empty()) item.id = ids::uuid_v4();
    if (item.created_at == 0) item.created_at = unix_ms_or(clock_, 0);
    item.name = text::trim(item.name);
    // The editor's name field holds as many; a longer name would go out with every card list.
    if (text::code_points(item.name) > kMaxCardNameChars)
      return fail(fmt::format("card name is longer than {} characters", kMaxCardNameChars));
    if (item.sound) json::hold_to_ranges(*item.sound, SoundSpec{});
  }

  auto& library = contents_.library;
  // The file is written from the library with each card in its place; memory changes only
  // once that write succeeded. A later card of the list with the id of an earlier new one
  // replaces it, as two saves in a row would.
  std::vector<LibrarySlot> slots(library.size());
  for (std::size_t i = 0; i < library.size(); ++i) slots[i] = LibrarySlot{&library[i], i};
  std::unordered_map<std::string_view, std::size_t> added;
  std::vector<std::size_t> place(items.size());
  for (std::size_t k = 0; k < items.size(); ++k) {
    auto at = contents_.index.find(library, items[k].id);
    if (at) {
      keep_unknown_members(items[k], library[*at]);
      keep_measured_sound(items[k], library[*at]);
    }
    drop_settled_members(items[k]);
    // Only after the carry, which matches the entries a window sent without an id yet.
    give_entry_ids(items[k]);
    if (!at) {
      auto [it, fresh] = added.emplace(items[k].id, slots.size());
      if (fresh) slots.emplace_back();
      at = it->second;
    }
    place[k] = *at;
    slots[*at] = LibrarySlot{&items[k], LibrarySlot::kChanged};
  }
  if (auto w = save_library_file(slots); !w) return fail(std::move(w.error()));
  // A rename changes the index of names, built here for the library to be, before the lock; added
  // cards alone are appended to it under the lock, as to the index of ids.
  std::optional<LibraryIndex> names;
  for (std::size_t k = 0; k < items.size() && !names; ++k) {
    if (place[k] >= library.size() || library[place[k]].name == items[k].name) continue;
    std::vector<const Item*> next(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) next[i] = slots[i].item;
    names.emplace(LibraryIndex::By::lowered_name);
    names->rebuild(next);
  }
  // Published in place: only the changed cards are copied in under the lock (the copies made
  // before it), not the whole library.
  std::vector<Item> copies = items;
  std::vector<Item> replaced;
  replaced.reserve(items.size());
  {
    std::unique_lock lk(lock_);
    const std::size_t before = library.size();
    library.resize(slots.size());
    for (std::size_t k = 0; k < items.size(); ++k) {
      replaced.push_back(std::move(library[place[k]]));
      library[place[k]] = std::move(copies[k]);
    }
    for (std::size_t at = before; at < library.size(); ++at) {
      contents_.index.appended(library, at);
      if (!names) contents_.names.appended(library, at);
    }
    if (names) std::swap(contents_.names, *names);
    library_watch_.send(std::monostate{});
  }
  return items;
}

std::optional<Item> store_get_item(const Store& store, std::string_view id) {
  std::optional<Item> found;
  with_item(store, id, [&](const Item& item) { found = item; });
  return found;
}

bool Store::with_indexed_item(const LibraryIndex& index, std::string_view key,
                              const std::function<void(const Item&)>& use) const {
  std::shared_lock lk(lock_);
  auto at = index.find(contents_.library, key);
  if (!at) return false;
  use(contents_.library[*at]);
  return true;
}

bool Store::with_item(std::string_view id, const std::function<void(const Item&)>& use) const {
  return with_indexed_item(contents_.index, id, use);
}

std::optional<Item> store_get_named_item(const Store& store, std::string_view lowered_name) {
  std::optional<Item> found;
  store.with_named_item(lowered_name, [&](const Item& item) { found = item; });
  return found;
}

bool Store::with_named_item(std::string_view lowered_name, const std::function<void(const Item&)>& use) const {
  return with_indexed_item(contents_.names, lowered_name, use);
}

void Store::with_library(const std::function<void(const std::vector<Item>&)>& use) const {
  library_walks_.fetch_add(1, std::memory_order_relaxed);
  std::shared_lock lk(lock_);
  use(contents_.library);
}

std::vector<std::string> item_ids(const Store& store) {
  std::vector<std::string> ids;
  with_library(store, [&](const std::vector<Item>& items) {
    ids.reserve(items.size());
    for (const auto& item : items) ids.push_back(item.id);
  });
  return ids;
}

std::vector<Item> Store::items() const {
  library_walks_.fetch_add(1, std::memory_order_relaxed);
  std::shared_lock lk(lock_);
  return contents_.library;
}

Result<std::vector<Item>> Store::reorder_items(const std::vector<std::string>& ids) {
  std::lock_guard writer(library_writer_);
  const auto& library = contents_.library;
  std::unordered_map<std::string_view, std::uint64_t> rank;
  rank.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) rank.emplace(ids[i], i);  // a repeat keeps its first place
  auto key = [&](const Item& item) {
    auto it = rank.find(item.id);
    return it == rank.end() ? std::numeric_limits<std::uint64_t>::max() : it->second;
  };

  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  order.reserve(library.size());
  for (std::size_t i = 0; i < library.size(); ++i) order.emplace_back(key(library[i]), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<Item> working;
  working.reserve(order.size());
  std::vector<LibrarySlot> slots;
  slots.reserve(order.size());
  bool moved = false;
  for (std::size_t pos = 0; pos < order.size(); ++pos) {
    const Item& item = library[order[pos].second];
    if (item.id != library[pos].id) moved = true;
    working.push_back(item);
    slots.push_back(LibrarySlot{&item, order[pos].second});
  }
  if (!moved) return working;
  if (auto w = save_library_file(slots); !w) return fail(std::move(w.error()));
  std::vector<Item> answer = working;
  publish_library(std::move(working));
  return answer;
}

Status Store::record_pack_play(std::string_view id) {
  if (!id.starts_with(kPackPrefix)) return {};
  const std::string key(id);
  // A card played before (most plays) is told under the shared lock, without waiting for a save.
  {
    std::shared_lock lk(lock_);
    if (contents_.played_pack_ids.contains(key)) return {};
  }
  std::lock_guard writer(library_writer_);
  auto& played = contents_.played_pack_ids;
  if (played.contains(key)) return {};
  IdSet next = played;
  next.insert(key);
  std::vector<std::string> ids(next.begin(), next.end());
  Status written = write_file_atomic(data_dir_ / kPackPlayedFile, name_list_text(ids));
  // A failed write keeps the id in memory too; the next successful write stores it.
  {
    std::unique_lock lk(lock_);
    played.swap(next);
  }
  return written;
}

IdSet Store::played_pack_ids() const {
  std::shared_lock lk(lock_);
  return contents_.played_pack_ids;
}

void Store::set_bundled_pack_ids(IdSet ids) {
  std::lock_guard writer(library_writer_);
  std::unique_lock lk(lock_);
  contents_.bundled_pack_ids = std::move(ids);
}

IdSet Store::bundled_pack_ids() const {
  std::shared_lock lk(lock_);
  return contents_.bundled_pack_ids;
}

}  // namespace qb::store
