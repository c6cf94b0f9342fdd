// Bringing back the cards of library files a damage set aside: asked by the streamer, never done
// on its own, so a damaged file never changes the library unseen. The offer lasts until the
// streamer brings them back or declines: library-kept.json names the kept files, and every start
// offers what they still hold that the board lacks.

#include <algorithm>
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

// The kept files library-kept.json names, oldest first: bare names of set-aside libraries only,
// so a damaged or planted list cannot point anywhere else.
std::vector<fs::path> read_kept_list(const fs::path& data_dir) {
  const fs::path path = data_dir / kKeptLibraryFile;
  auto text = read_optional_file(path);
  if (!text) log::warn("store", "store: {}", text.error().display());
  if (!text || !*text) return {};
  auto names = parse_name_list(**text);
  // A list that reads but names a file that is not there was damaged inside a name (or a kept
  // file was removed by hand): the kept files still there are found again rather than lost.
  const bool names_files =
      names && std::all_of(names->begin(), names->end(), [&](const std::string& n) {
        std::error_code ec;
        return n.starts_with(kKeptPrefix) && n.find('/') == std::string::npos && fs::is_regular_file(data_dir / n, ec);
      });
  if (!names_files) {
    log::warn("store", "store: {} does not read ({}); its offer is rebuilt from the kept files", path.string(),
              names ? std::string("it names a file that is not there") : qb::Error(names.error().log_text()).display());
    names.emplace();
    std::error_code ec;
    for (fs::directory_iterator it(data_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().filename().string().starts_with(kKeptPrefix)) names->push_back(it->path().filename().string());
    std::sort(names->begin(), names->end());
  }
  std::vector<fs::path> files;
  for (const auto& n : *names)
    if (n.starts_with(kKeptPrefix) && n.find('/') == std::string::npos &&
        std::find(files.begin(), files.end(), data_dir / n) == files.end())
      files.push_back(data_dir / n);
  return files;
}

Status write_kept_list(const fs::path& data_dir, const std::vector<fs::path>& files) {
  const fs::path path = data_dir / kKeptLibraryFile;
  if (files.empty()) return remove_file_if_present(path);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.filename().string());
  return write_file_atomic(path, name_list_text(names));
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

Status add_kept_library(const fs::path& data_dir, const fs::path& kept) {
  std::vector<fs::path> files = read_kept_list(data_dir);
  if (std::find(files.begin(), files.end(), kept) != files.end()) return {};
  files.push_back(kept);
  return write_kept_list(data_dir, files);
}

void Store::open_kept_offer(std::vector<SetAsideFile>& moved) {
  const std::vector<fs::path> listed = read_kept_list(data_dir_);
  if (listed.empty()) return;
  auto read = read_kept_files(listed);
  if (!read) {
    // Offered again at the next start, whose read may succeed.
    log::warn("store", "store: reading the kept library: {}", read.error().display());
    kept_files_ = listed;
    return;
  }
  for (const auto& file : read->cards)
    for (const auto& card : file)
      for (auto& n : media_names_of(card)) kept_media_.insert(std::move(n));
  BringBackPlan plan = plan_bring_back(contents_.library, read->cards, read_pack_defaults_file(data_dir_, clock_));
  if (!plan.cards.empty()) kept_files_ = read->present;
  if (kept_files_ != listed) {
    if (auto w = write_kept_list(data_dir_, kept_files_); !w)
      log::warn("store", "store: updating {}: {}", (data_dir_ / kKeptLibraryFile).string(), w.error().display());
  }
  if (plan.cards.empty()) return;
  const fs::path library = data_dir_ / kLibraryFile;
  auto entry = std::find_if(moved.begin(), moved.end(), [&](const SetAsideFile& m) { return m.file == library; });
  if (entry == moved.end()) {
    moved.push_back(SetAsideFile{library, kept_files_.back()});
    entry = moved.end() - 1;
    entry->earlier = true;
  }
  entry->whole_cards = plan.cards.size();
  entry->beside_cards = plan.beside;
  entry->unreadable_cards = read->unreadable;
}

void Store::end_kept_offer() {
  kept_files_.clear();
  kept_ended_ = true;
  // A list that stays (a read-only folder) offers only what the board still lacks at the next start.
  if (auto w = write_kept_list(data_dir_, {}); !w)
    log::warn("store", "store: removing {}: {}", (data_dir_ / kKeptLibraryFile).string(), w.error().display());
}

Result<BroughtBack> Store::bring_back_kept_cards() {
  std::lock_guard g(kept_mu_);
  if (kept_files_.empty()) {
    if (kept_ended_) return BroughtBack{};
    return fail(std::string("no damaged library was kept"));
  }
  auto read = read_kept_files(kept_files_);
  if (!read) return fail(std::move(read.error()));
  auto defaults = read_pack_defaults_file(data_dir_, clock_);
  // Planned and saved under one hold of the writer's mutex: a pack card the plan replaces
  // because it is unchanged cannot be edited between the look and the save.
  std::lock_guard writer(library_writer_);
  BringBackPlan plan = plan_bring_back(contents_.library, read->cards, defaults);
  BroughtBack out;
  out.beside = plan.beside;
  if (!plan.cards.empty()) {
    auto saved = save_items_held(std::move(plan.cards));
    if (!saved) return fail(std::move(saved.error()));
    out.items = std::move(*saved);
  }
  // Only after the save: a run stopped before it offers the cards again.
  end_kept_offer();
  return out;
}

Status Store::decline_kept_cards() {
  std::lock_guard g(kept_mu_);
  if (kept_files_.empty() && !kept_ended_) return fail(std::string("no damaged library was kept"));
  if (!kept_files_.empty()) end_kept_offer();
  return {};
}

}  // namespace qb::store
