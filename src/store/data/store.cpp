/*
 * Builds the store's starting state, finds cards by hashed id or lower-cased name, and writes the
 * settings and library files. An index holds positions and partial hashes, not keys, so it gives
 * right answers only with the library it was built on or kept in step with. A settings save goes
 * to disk first; only then is the new record swapped into memory and sent to the watch, so a
 * failed write leaves readers on the old one.
 */
#include "store/data/store.hpp"

#include <mutex>

#include "log/log.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "store/data/media_names.hpp"
#include "text/text.hpp"

namespace qb::store {

// Members initialise in the order the class declares them: the watch copies `contents.settings`
// before `contents` is moved from, and the snapshot reads `contents_` after that move.
Store::Store(fs::path data_dir, StoreContents contents, const rt::Clock& clock)
    : data_dir_(std::move(data_dir)), media_dir_(data_dir_ / kMediaFolder), clock_(clock),
      settings_watch_(contents.settings), library_watch_(std::monostate{}), contents_(std::move(contents)),
      settings_snapshot_(std::make_shared<const Settings>(contents_.settings)) {
  contents_.index.rebuild(contents_.library);
  contents_.names.rebuild(contents_.library);
}

namespace {

// Plain ASCII names, most of a library, skip the Unicode case mapping: it lowers them the same.
void lower_into(const std::string& name, std::string& out) {
  out = name;
  for (char& c : out) {
    // One non-ASCII byte drops the partly lowered copy and starts again from the whole name.
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = text::to_lower(name);
      return;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

}  // namespace

namespace {

// A card at a position, from a library or from the pointers to a library to be.
const Item& card_of(const std::vector<Item>& library, std::size_t i) { return library[i]; }
const Item& card_of(const std::vector<const Item*>& cards, std::size_t i) { return *cards[i]; }

// A power of two, so `size - 1` works as a bit mask, and at least twice the cards: 8 cards get 16
// slots, 9 get 32.
std::size_t slot_count(std::size_t cards) {
  std::size_t size = 16;
  while (size < 2 * cards) size *= 2;
  return size;
}

}  // namespace

void LibraryIndex::rebuild(const std::vector<Item>& library) {
  slots_.assign(slot_count(library.size()), Slot{});
  count_ = 0;
  std::string scratch;
  for (std::size_t i = 0; i < library.size(); ++i) insert(library, i, scratch);
}

void LibraryIndex::rebuild(const std::vector<const Item*>& cards) {
  slots_.assign(slot_count(cards.size()), Slot{});
  count_ = 0;
  std::string scratch;
  for (std::size_t i = 0; i < cards.size(); ++i) insert(cards, i, scratch);
}

void LibraryIndex::appended(const std::vector<Item>& library, std::size_t position) {
  // With 16 slots, a ninth key gives 18 > 16 and rebuilds; `library` already holds the new card,
  // so the rebuild covers it. An index never built has no slots and also lands here.
  if (2 * (count_ + 1) > slots_.size()) return rebuild(library);
  std::string scratch;
  insert(library, position, scratch);
}

bool LibraryIndex::matches(const Item& card, std::string_view key) const {
  return by_ == By::id ? card.id == key : text::lower_case_equals(card.name, key);
}

template <class Cards>
void LibraryIndex::insert(const Cards& cards, std::size_t position, std::string& scratch) {
  const Item& card = card_of(cards, position);
  std::string_view key = card.id;
  if (by_ == By::lowered_name) {
    lower_into(card.name, scratch);
    key = scratch;
  }
  const std::size_t hash = std::hash<std::string_view>{}(key), mask = slots_.size() - 1;
  // Linear probing that wraps at the end (with 16 slots, 15 goes to 0). It ends because the table
  // is at most half full, so an empty slot exists.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.position == 0) {
      slot = Slot{static_cast<std::uint32_t>(hash), static_cast<std::uint32_t>(position + 1)};
      ++count_;
      return;
    }
    // A repeated key leaves the earlier position in place and `count_` unchanged. The hash is
    // compared first to spare most string comparisons.
    if (slot.hash == static_cast<std::uint32_t>(hash) && matches(card_of(cards, slot.position - 1), key)) return;
  }
}

std::optional<std::size_t> LibraryIndex::find(const std::vector<Item>& library, std::string_view key) const {
  // Without slots the mask would wrap to a huge value and the probe would read out of range.
  if (slots_.empty()) return std::nullopt;
  const std::size_t hash = std::hash<std::string_view>{}(key), mask = slots_.size() - 1;
  // An empty slot proves the key absent, since entries are never removed one by one.
  for (std::size_t i = hash & mask; slots_[i].position != 0; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.hash == static_cast<std::uint32_t>(hash) && matches(library[slot.position - 1], key))
      return slot.position - 1;
  }
  return std::nullopt;
}

std::optional<fs::path> Store::media_file(std::string_view name) const { return media_file_path(media_dir_, name); }

std::int64_t unix_ms_or(const rt::Clock& clock, std::int64_t before_epoch) {
  std::int64_t ms = clock.wall_ms();
  return ms < 0 ? before_epoch : ms;
}

fs::path settings_copy_path(const fs::path& settings) {
  fs::path p = settings;
  // Appends to the file name itself, where `/` would add a path component.
  p += ".bak";
  return p;
}

Status save_settings_file(const fs::path& path, const Settings& s, std::uint64_t saves) {
  auto text = settings_file_text(s, saves);
  if (!text) return fail(std::move(text.error()));
  if (auto w = write_file_atomic(path, *text); !w) return w;
  // The last good copy, read when the file itself is found damaged. Written after it, so a
  // failed save leaves both as they were. A failed copy fails nothing, as the settings are saved,
  // but an older copy must not stay: the stamp would tell it apart, and its removal leaves no
  // doubt at all.
  const fs::path copy = settings_copy_path(path);
  if (auto c = write_file_atomic(copy, *text); !c) {
    log::warn("store", "store: updating {}: {}", copy.string(), c.error().display());
    if (auto r = remove_file_if_present(copy); !r)
      log::warn("store", "store: removing {}: {}", copy.string(), r.error().display());
  }
  return {};
}

Status Store::save_library_file(const std::vector<LibrarySlot>& slots) {
  if (auto kept = before_library_save(); !kept) return kept;
  return contents_.layout.save(data_dir_ / kLibraryFile, slots);
}

std::vector<LibrarySlot> library_slots(const std::vector<Item>& items, const std::vector<std::size_t>& origin) {
  std::vector<LibrarySlot> slots(items.size());
  // The slots point into `items`, which must outlive them unmoved; `origin` needs an entry for
  // each item.
  for (std::size_t i = 0; i < items.size(); ++i) slots[i] = LibrarySlot{&items[i], origin[i]};
  return slots;
}

Result<Settings> Store::save_settings(Settings next) {
  if (auto w = save_settings_file(data_dir_ / kSettingsFile, next, settings_saves_ + 1); !w)
    return fail(std::move(w.error()));
  // Counted only after the write, so a failed save leaves its number to the next one.
  ++settings_saves_;
  settle_kept();
  // Copies made before the lock: publishing is only the swaps and the send.
  auto snapshot = std::make_shared<const Settings>(next);
  Settings current = next, for_watch = next;
  {
    std::unique_lock lk(lock_);
    // The swaps leave the old values in locals declared outside the block, so they are freed after
    // the lock is released.
    std::swap(contents_.settings, current);
    {
      std::lock_guard g(snapshot_mu_);
      settings_snapshot_.swap(snapshot);
    }
    // Sent after the swap, so a receiver that then calls `settings()` gets this record or a newer
    // one.
    settings_watch_.send(std::move(for_watch));
  }
  return next;
}

Settings Store::settings() const {
  std::shared_lock lk(lock_);
  return contents_.settings;
}

}  // namespace qb::store
