// Bringing back the cards of library files a damage set aside: asked by the streamer, never done
// on its own, so a damaged file never changes the library unseen. The offer lasts until the
// streamer brings them back or declines. The kept files' names hold the decisions: a file still
// named "library.json.corrupt-…" is undecided, and a decision renames it ("library.json.declined-…",
// "library.json.restored-…"), so a mark that is damaged, deleted or older than the folder (a kill
// between two steps) is rebuilt from the names and never offers a decided file again.
// library-kept.json, the mark, names the undecided files in the order they were kept.

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "files/files.hpp"
#include "ids/ids.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"
#include "store/item/item_json.hpp"

namespace qb::store {

namespace {

constexpr std::string_view kKeptPrefix = "library.json.corrupt-";

// A card's content: what the streamer made of it, without the id and the time it was added.
std::string content_of(Item card) {
  card.id.clear();
  card.created_at = 0;
  std::string out;
  write_item_json(card, out);
  return out;
}

// A pack card still as its pack put it on the board.
bool at_pack_defaults(const Item& card, const PackDefaultCards& defaults) {
  auto d = defaults.find(card.id);
  return d != defaults.end() && content_of(card) == content_of(d->second);
}

constexpr std::string_view kDeclinedWord = "declined";
constexpr std::string_view kRestoredWord = "restored";

bool undecided_name(std::string_view n) { return n.starts_with(kKeptPrefix) && n.find('/') == std::string_view::npos; }

// The undecided kept files of the folder, oldest first (the names carry the seconds of the damage).
std::vector<std::string> undecided_in_folder(const fs::path& data_dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    const std::string n = it->path().filename().string();
    if (undecided_name(n) && it->is_regular_file(kind)) names.push_back(n);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

// The kept files still undecided, oldest first: those the mark names when it reads and names only
// undecided files that are there, else every undecided file of the folder (`rebuilt` then says
// the mark must be written again).
std::vector<fs::path> read_kept_list(const fs::path& data_dir, bool& rebuilt) {
  rebuilt = false;
  const fs::path path = data_dir / kKeptLibraryFile;
  auto text = read_optional_file(path);
  if (!text) log::warn("store", "store: {}", text.error().display());
  std::optional<std::vector<std::string>> names;
  if (text && *text) {
    auto read = parse_name_list(**text);
    const bool names_files = read && std::all_of(read->begin(), read->end(), [&](const std::string& n) {
                               std::error_code ec;
                               return undecided_name(n) && fs::is_regular_file(data_dir / n, ec);
                             });
    if (names_files) names = std::move(*read);
    else
      log::warn("store", "store: {} does not read ({}); its offer is rebuilt from the kept files", path.string(),
                read ? std::string("it names a file that is not there") : qb::Error(read.error().log_text()).display());
  }
  // A mark that does not read, or none beside undecided kept files (a start stopped between the
  // kept name and the mark), is rebuilt from the folder: the names hold what was decided.
  std::vector<std::string> found = undecided_in_folder(data_dir);
  if (!names) {
    rebuilt = !found.empty() || (text && *text);
    names = std::move(found);
  } else {
    for (auto& n : found)
      if (std::find(names->begin(), names->end(), n) == names->end()) {
        names->push_back(std::move(n));
        rebuilt = true;
      }
  }
  std::vector<fs::path> files;
  for (const auto& n : *names)
    if (std::find(files.begin(), files.end(), data_dir / n) == files.end()) files.push_back(data_dir / n);
  return files;
}

Status write_kept_list(const fs::path& data_dir, const std::vector<fs::path>& files) {
  const fs::path path = data_dir / kKeptLibraryFile;
  if (files.empty()) return remove_durably(path);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.filename().string());
  return write_file_atomic(path, name_list_text(names));
}

// Renames an undecided kept file to the name of its decision, never over another file; the folder
// is flushed before the decision is answered.
Status name_decided(const fs::path& kept, std::string_view word) {
  const std::string n = kept.filename().string();
  if (!undecided_name(n)) return {};
  const std::string rest = n.substr(kKeptPrefix.size());
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    fs::path to = kept.parent_path() / ("library.json." + std::string(word) + "-" + rest);
    if (attempt) to += "-" + std::to_string(attempt);
    auto r = rename_durably(kept, to);
    if (r) return {};
    if (fs::exists(to) && fs::exists(kept)) continue;
    return r;
  }
  return fail(os_error(EEXIST).context("renaming " + kept.string()));
}

struct KeptRead {
  std::vector<std::vector<Item>> cards;  // newest file first
  std::size_t unreadable = 0;
  std::vector<fs::path> present;  // the files still there, oldest first
};

Result<KeptRead> read_kept_files(const std::vector<fs::path>& files) {
  KeptRead out;
  for (auto f = files.rbegin(); f != files.rend(); ++f) {
    auto text = files::read_optional(*f, kMaxLibraryBytes);
    if (!text) return fail(std::move(text.error()));
    if (!*text) continue;  // moved or deleted by the streamer: nothing of it to offer
    auto kept = whole_cards_of(**text);
    out.unreadable += kept.unreadable;
    out.cards.push_back(std::move(kept.cards));
    out.present.insert(out.present.begin(), *f);
  }
  return out;
}

}  // namespace

BringBackPlan plan_bring_back(const std::vector<Item>& board, const std::vector<std::vector<Item>>& kept,
                              const PackDefaultCards& pack_defaults) {
  std::unordered_map<std::string_view, const Item*> by_id;
  for (const auto& card : board) by_id.emplace(card.id, &card);
  // The board's contents, made only once a kept card meets a changed card of its id.
  std::unordered_set<std::string> contents;
  bool contents_made = false;
  std::unordered_set<std::string> taken;
  BringBackPlan plan;
  for (const auto& file : kept) {
    for (const auto& card : file) {
      if (!taken.insert(card.id).second) continue;  // a newer kept file had it
      auto on_board = by_id.find(card.id);
      if (on_board == by_id.end()) {
        plan.cards.push_back(card);
        continue;
      }
      const Item& now = *on_board->second;
      if (now == card) continue;
      if (at_pack_defaults(now, pack_defaults)) {
        plan.cards.push_back(card);
        continue;
      }
      if (!contents_made) {
        for (const auto& b : board) contents.insert(content_of(b));
        contents_made = true;
      }
      if (!contents.insert(content_of(card)).second) continue;  // brought back beside it already
      Item copy = card;
      copy.id = ids::uuid_v4();
      plan.cards.push_back(std::move(copy));
      ++plan.beside;
    }
  }
  return plan;
}

void Store::open_kept_offer(std::vector<SetAsideFile>& moved, const KeptDamage& damage) {
  clear_old_kept_files(data_dir_, clock_.wall_ms());
  bool rebuilt = false;
  std::vector<fs::path> listed = read_kept_list(data_dir_, rebuilt);
  // This start's damage, under its kept name (or in its place when no name could be taken).
  if (damage.file && std::find(listed.begin(), listed.end(), *damage.file) == listed.end())
    listed.push_back(*damage.file);
  if (listed.empty()) return;
  kept_in_place_ = damage.in_place;
  kept_original_left_ = damage.file && !damage.in_place;
  auto read = read_kept_files(listed);
  if (!read) {
    // Offered again at the next start, whose read may succeed.
    log::warn("store", "store: reading the kept library: {}", read.error().display());
    kept_files_ = listed;
    kept_mark_pending_ = true;
    settle_kept_locked();
    return;
  }
  for (const auto& file : read->cards)
    for (const auto& card : file)
      for (auto& n : media_names_of(card)) kept_media_.insert(std::move(n));
  BringBackPlan plan = plan_bring_back(contents_.library, read->cards, read_pack_defaults_file(data_dir_, clock_));
  if (plan.cards.empty()) {
    // Everything they hold is on the board (a run stopped between the bring-back's save and its
    // decision): those holding cards are brought back, and a bring-back asked now answers that
    // nothing is left. A kept file with no whole card was never offered and stays as it is.
    kept_files_.clear();
    for (std::size_t i = 0; i < read->present.size(); ++i)
      if (!read->cards[read->present.size() - 1 - i].empty()) kept_files_.push_back(read->present[i]);
    std::error_code ec;
    if (!kept_files_.empty()) (void)end_kept_offer_locked(kRestoredWord);
    else if (fs::exists(data_dir_ / kKeptLibraryFile, ec)) (void)write_kept_list(data_dir_, {});
  } else {
    kept_files_ = read->present;
    kept_mark_pending_ = rebuilt || kept_files_ != listed || damage.file;
    settle_kept_locked();
  }
  const fs::path library = data_dir_ / kLibraryFile;
  auto entry = std::find_if(moved.begin(), moved.end(), [&](const SetAsideFile& m) { return m.file == library; });
  if (plan.cards.empty()) return;
  if (entry == moved.end()) {
    moved.push_back(SetAsideFile{library, kept_files_.back()});
    entry = moved.end() - 1;
    entry->earlier = true;
  }
  entry->whole_cards = plan.cards.size();
  entry->beside_cards = plan.beside;
  entry->unreadable_cards = read->unreadable;
}

Status Store::settle_kept_locked() {
  const fs::path library = data_dir_ / kLibraryFile;
  if (kept_in_place_) {
    // The damaged library still has no kept name: take one now, before anything replaces it.
    auto kept = keep_aside(library, clock_.wall_ms());
    if (!kept) return fail(std::move(kept.error()));
    std::replace(kept_files_.begin(), kept_files_.end(), library, *kept);
    kept_in_place_ = false;
    kept_original_left_ = true;
    kept_mark_pending_ = true;
  }
  if (!kept_mark_pending_) return {};
  if (auto w = write_kept_list(data_dir_, kept_files_); !w) {
    log::warn("store", "store: the offer of the kept library is kept for this run only: {}", w.error().display());
    return w;
  }
  kept_mark_pending_ = false;
  // The damaged original goes only once the mark names its kept copy.
  if (kept_original_left_ && !library_replaced_) {
    if (auto r = remove_durably(library); !r)
      log::warn("store", "store: removing {}: {}", library.string(), r.error().display());
  }
  kept_original_left_ = false;
  return {};
}

void Store::settle_kept() {
  std::lock_guard g(kept_mu_);
  if (kept_in_place_ || kept_mark_pending_) (void)settle_kept_locked();
}

Status Store::before_library_save() {
  std::lock_guard g(kept_mu_);
  if (!kept_in_place_ && !kept_mark_pending_) return {};
  auto settled = settle_kept_locked();
  // A save replaces library.json: the damaged original must have its kept name first. A mark that
  // could not be written only costs the offer's order: the names still tell the next start.
  if (kept_in_place_) return fail(std::move(settled.error()).context("keeping the damaged library before the save"));
  library_replaced_ = true;
  kept_original_left_ = false;
  return {};
}

Status Store::end_kept_offer_locked(std::string_view decision) {
  Status out;
  if (!kept_in_place_) {
    for (const auto& f : kept_files_)
      if (auto r = name_decided(f, decision); !r) {
        log::warn("store", "store: {}", r.error().display());
        if (out) out = r;
      }
  }
  // A decline that could not be named stays offered (the start after asks again); a bring-back is
  // decided by its saved cards.
  if (!out && decision == kDeclinedWord) return out;
  kept_files_.clear();
  kept_ended_ = true;
  kept_mark_pending_ = false;
  if (kept_in_place_) {
    // A folder that takes neither a kept name nor a copy (read-only, full): decided for this run,
    // and the damaged file is no longer held back from the next save.
    kept_in_place_ = false;
    return out;
  }
  if (auto w = write_kept_list(data_dir_, {}); !w)
    log::warn("store", "store: removing {}: {}", (data_dir_ / kKeptLibraryFile).string(), w.error().display());
  return out;
}

Result<BroughtBack> Store::bring_back_kept_cards() {
  // The writer's mutex first, then the offer's: a save settles the offer under the same order.
  std::lock_guard writer(library_writer_);
  std::vector<fs::path> files;
  {
    std::lock_guard g(kept_mu_);
    if (kept_files_.empty()) {
      if (kept_ended_) return BroughtBack{};
      return fail(std::string("no damaged library was kept"));
    }
    files = kept_files_;
  }
  auto read = read_kept_files(files);
  if (!read) return fail(std::move(read.error()));
  auto defaults = read_pack_defaults_file(data_dir_, clock_);
  // Planned and saved under one hold of the writer's mutex: a pack card the plan replaces
  // because it is unchanged cannot be edited between the look and the save.
  BringBackPlan plan = plan_bring_back(contents_.library, read->cards, defaults);
  BroughtBack out;
  out.beside = plan.beside;
  // A damaged library that could take no kept name holds nothing the bring-back does not carry
  // into the saved one, so this save may replace it.
  bool carried_in_place = false;
  {
    std::lock_guard g(kept_mu_);
    if (kept_in_place_) (void)settle_kept_locked();
    carried_in_place = kept_in_place_;
    kept_in_place_ = false;
  }
  if (!plan.cards.empty()) {
    auto saved = save_items_held(std::move(plan.cards));
    if (!saved) {
      std::lock_guard g(kept_mu_);
      kept_in_place_ = carried_in_place;
      return fail(std::move(saved.error()));
    }
    out.items = std::move(*saved);
  }
  // Only after the save: a run stopped before it offers the cards again.
  std::lock_guard g(kept_mu_);
  (void)end_kept_offer_locked(kRestoredWord);
  return out;
}

Status Store::decline_kept_cards() {
  std::lock_guard writer(library_writer_);
  std::lock_guard g(kept_mu_);
  if (kept_files_.empty() && !kept_ended_) return fail(std::string("no damaged library was kept"));
  if (kept_files_.empty()) return {};
  return end_kept_offer_locked(kDeclinedWord);
}

}  // namespace qb::store
