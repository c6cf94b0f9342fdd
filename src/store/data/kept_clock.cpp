// Clearing the kept files nothing offers any more (decided libraries, kept settings files and
// lists) once they have been kept 30 days. One reading of the wall clock cannot say that: a clock
// a month ahead for one start would clear what was decided minutes before. So the time counted is
// the time the app has seen pass over its own starts: each start adds the step from the last
// start's reading, one day at most (a streamer who starts the app every few days counts a day a
// start; a machine off for a week, or a clock a month ahead, counts one; a clock moved back adds
// nothing). kept-clock.json holds the time seen so far, the last start's reading, and for each
// clearable file the time seen when it was first found.

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "json/parse.hpp"
#include "json/write.hpp"
#include "log/log.hpp"
#include "store/data/files.hpp"
#include "store/data/internal.hpp"

namespace qb::store {

namespace {

constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;
constexpr std::int64_t kKeptForMs = 30 * kDayMs;
// A longer step between two starts counts as this: the machine was off, or its clock moved.
constexpr std::int64_t kLongestCountedStepMs = kDayMs;

constexpr std::string_view kSeenKey = "seenMs", kLastStartKey = "lastStartMs", kFilesKey = "files";

// The kept files that offer nothing: the decided libraries, and every other damaged file kept
// aside (settings, its copy, the lists), which a start told once. An undecided library is offered
// until the streamer decides, so it is never cleared.
bool clearable_name(std::string_view n) {
  if (n.ends_with(".tmp")) return false;
  for (std::string_view prefix :
       {"library.json.declined-", "library.json.restored-", "settings.json.corrupt-", "settings.json.bak.corrupt-",
        "pack-played.json.corrupt-", "trash.json.corrupt-", "pack-defaults.json.corrupt-", "kept-clock.json.corrupt-",
        "library-orphans.json.corrupt-", "editor-draft.json.corrupt-"})
    if (n.starts_with(prefix)) return true;
  return false;
}

struct KeptClock {
  std::uint64_t seen_ms = 0;
  std::optional<std::int64_t> last_start_ms;
  std::map<std::string, std::uint64_t> found_at;  // file name: the time seen when it was found
};

std::optional<KeptClock> clock_of(std::string_view text) {
  auto value = json::parse(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto& o = value->as_object();
  KeptClock out;
  auto seen = o.find(kSeenKey);
  auto last = o.find(kLastStartKey);
  auto files = o.find(kFilesKey);
  if (seen == o.end() || seen->second.kind() != json::Kind::u64 || last == o.end() || files == o.end() ||
      !files->second.is_object())
    return std::nullopt;
  out.seen_ms = seen->second.as_u64();
  if (last->second.kind() == json::Kind::u64) out.last_start_ms = static_cast<std::int64_t>(last->second.as_u64());
  else if (last->second.kind() == json::Kind::i64) out.last_start_ms = last->second.as_i64();
  else return std::nullopt;
  for (const auto& [name, at] : files->second.as_object()) {
    if (at.kind() != json::Kind::u64 || !clearable_name(name)) return std::nullopt;
    out.found_at.emplace(name, at.as_u64());
  }
  return out;
}

std::string clock_text(const KeptClock& c) {
  std::string out;
  auto w = json::TextWriter::pretty(out);
  w.begin_object();
  w.key(kSeenKey);
  w.u64(c.seen_ms);
  w.key(kLastStartKey);
  w.i64(c.last_start_ms.value_or(0));
  w.key(kFilesKey);
  w.begin_object();
  for (const auto& [name, at] : c.found_at) {
    w.key(name);
    w.u64(at);
  }
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace

void clear_old_kept_files(const fs::path& data_dir, std::int64_t now_ms) {
  const fs::path path = data_dir / kKeptClockFile;
  KeptClock clock;
  auto text = read_optional_file(path);
  const bool there = !text || *text;
  if (!text) {
    log::warn("store", "store: {}", text.error().display());
  } else if (*text) {
    if (auto read = clock_of(**text)) {
      clock = std::move(*read);
    } else {
      // A damaged one only starts the count again: every file is kept longer, none cleared early.
      // Set aside like every damaged file; where it cannot be, nothing is cleared this start.
      auto kept = move_aside_corrupt(path, qb::Error("it does not read as the kept files' time"), now_ms);
      if (!kept) {
        log::warn("store", "store: {} does not read; left in place: {}", path.string(), kept.error().display());
        return;
      }
    }
  }
  if (clock.last_start_ms) {
    const std::int64_t step = now_ms - *clock.last_start_ms;
    if (step > 0) clock.seen_ms += static_cast<std::uint64_t>(std::min(step, kLongestCountedStepMs));
  }
  clock.last_start_ms = now_ms;

  std::map<std::string, std::uint64_t> found;
  std::error_code ec;
  for (fs::directory_iterator it(data_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string n = it->path().filename().string();
    std::error_code kind;
    if (!clearable_name(n) || !it->is_regular_file(kind)) continue;
    auto known = clock.found_at.find(n);
    const std::uint64_t at = known == clock.found_at.end() ? clock.seen_ms : known->second;
    if (at <= clock.seen_ms && clock.seen_ms - at >= static_cast<std::uint64_t>(kKeptForMs)) {
      if (auto r = remove_durably(it->path()); !r) {
        log::warn("store", "store: removing {}: {}", it->path().string(), r.error().display());
      } else {
        log::info("store", "store: removed {}, kept for 30 days", it->path().string());
        continue;
      }
    }
    found.emplace(n, at);
  }
  clock.found_at = std::move(found);
  if (clock.found_at.empty() && !there) return;
  Status written = clock.found_at.empty() ? remove_durably(path) : write_file_atomic(path, clock_text(clock));
  if (!written) log::warn("store", "store: writing {}: {}", path.string(), written.error().display());
}

}  // namespace qb::store
