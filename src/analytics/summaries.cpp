/*
 * Builds the launch report from the os-release text and the usage snapshot from settings, status,
 * library and packs, and hands both to the recorder. The snapshot task is a timer that re-arms
 * itself: each firing moves to a blocking job, runs one step and then sets the next delay. The
 * date file beside the recorder's queue carries the last snapshot's day across restarts.
 */
#include "analytics/summaries.hpp"

#include <charconv>
#include <ctime>
#include <sstream>

#include "analytics/analytics.hpp"
#include "files/files.hpp"
#include "import/packs.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "text/text.hpp"

namespace qb::analytics {

namespace fs = std::filesystem;

std::optional<std::string> os_release_version_of(std::string_view os_release) {
  for (std::size_t pos = 0; pos < os_release.size();) {
    auto nl = os_release.find('\n', pos);
    auto line = os_release.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? os_release.size() : nl + 1;
    // The key must open the line, so an indented or commented-out one is passed over; 11 is the
    // length of "VERSION_ID=".
    if (!line.starts_with("VERSION_ID=")) continue;
    auto value = text::trim(line.substr(11));
    // Only a matching pair of quotes is removed; the size check keeps a lone quote from serving as
    // both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // The first VERSION_ID line decides: an empty value ends the search instead of trying later
    // lines.
    if (value.empty() || !text::is_valid_utf8(value)) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> os_release_version() {
  // The second place is where a distribution keeps the file when /etc has none.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    auto text = files::read_optional(path, 64 * 1024);
    // A file that was read settles the answer even without a VERSION_ID; the next path is tried
    // only when this one gave no text.
    if (text && *text) return os_release_version_of(**text);
  }
  return std::nullopt;
}

unsigned os_version_of(std::optional<std::string_view> version) {
  if (!version) return 0;
  std::string_view v = *version;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The number must end the text or be followed by a dot: "22.04" stops at the dot and gives 22,
  // while "12rc", "rolling" and a number too large for unsigned give 0.
  if (ec != std::errc() || end == v.data() || (end != v.data() + v.size() && *end != '.')) return 0;
  return n < 1000 ? n : 0;
}

void track_app_launched(Analytics& a, const std::string& language) {
  auto version = os_release_version();
  json::Value props = json::Value::object();
  props["osVersion"] = os_version_of(version ? std::optional<std::string_view>(*version) : std::nullopt);
  props["os"] = std::string(kOsWord);
  props["arch"] = "x86_64";
  props["locale"] = language;
  a.record("app.launched", std::move(props));
}

json::Value usage_snapshot_properties(const AppState& state, const fs::path& packs_dir) {
  auto settings = store::store_get_settings(*state.store);
  auto status = status::status_snapshot(*state.status);
  std::uint64_t cards = 0, own = 0, hotkeys = 0, chat = 0, points = 0;
  // Counted under the store's read lock: no copy of the library.
  store::with_library(*state.store, [&](const std::vector<Item>& library) {
    cards = library.size();
    for (const auto& card : library) {
      // A card without a license counts as own, like one from any other source.
      if (!card.license || (card.license->source != "starter" && card.license->source != "pack")) ++own;
      if (card.hotkey && !text::trim(*card.hotkey).empty()) ++hotkeys;
      bool has_chat = false, has_points = false;
      for (const auto& t : card.triggers) {
        // The indexes are positions in the Trigger variant, so reordering its alternatives would
        // silently change these counts.
        has_chat |= t.index() == 0 || t.index() == 1;  // chat command, chat keyword
        has_points |= t.index() == 4;                  // channel points
      }
      // Adds at most 1 per card: one with three chat commands still counts once.
      chat += has_chat;
      points += has_points;
    }
  });
  std::uint64_t packs = 0;
  // A listing that fails leaves the count at 0 and the snapshot still goes out.
  if (auto listing = import::list_packs_in_dir(*state.store, packs_dir))
    for (const auto& p : *listing) packs += p.installed > 0;
  json::Value props = json::Value::object();
  props["cards"] = cards;
  props["ownCards"] = own;
  props["hotkeyCards"] = hotkeys;
  props["chatCards"] = chat;
  props["pointsCards"] = points;
  props["packs"] = packs;
  // A connected OBS wins even when overlay clients are present too.
  props["obsMode"] = status.obs.state == "connected" ? "websocket"
                     : status.overlay_clients > 0    ? "browserSource"
                                                     : "none";
  props["twitchConnected"] = status.twitch.state == "connected";
  props["tipsEnabled"] = settings.tips_enabled;
  props["creditOn"] = settings.stage.credit;
  props["language"] = settings.language;
  return props;
}

bool usage_snapshot_step(Analytics& a, const AppState& state, const fs::path& date_file, const std::string& today,
                         const fs::path& packs_dir) {
  if (!a.enabled()) return false;
  // A missing or unreadable date file counts as not yet taken.
  if (auto seen = files::read_optional(date_file); seen && *seen && **seen == today) return false;
  auto tmp = date_file;
  tmp += ".tmp";
  // The date is written before recording, so a folder that refuses the write yields no snapshot at
  // all, not one on every look.
  if (!files::replace_file(date_file, tmp, today, 0600, files::Flush::no)) return false;
  a.record("usage.snapshot", usage_snapshot_properties(state, packs_dir));
  return true;
}

void start_usage_snapshot_task(rt::Runtime& runtime, std::shared_ptr<AppState> state, rt::Duration first,
                               rt::Duration every) {
  // Taken once: a recorder installed after this call does not start the task.
  auto a = current();
  if (!a) return;
  struct Loop : std::enable_shared_from_this<Loop> {
    rt::Runtime* runtime;
    std::shared_ptr<Analytics> a;
    std::shared_ptr<AppState> state;
    rt::Duration every;
    void arm(rt::Duration delay) {
      // The pending callback's shared pointer is what keeps the loop alive between looks; the
      // runtime is held by plain pointer and must outlive it.
      runtime->timers().after(delay, [self = shared_from_this()] {
        self->runtime->spawn_blocking([self] {
          auto date_file = self->a->queue_path().parent_path() / "analytics-snapshot";
          usage_snapshot_step(*self->a, *self->state, date_file, format_now("%Y-%m-%d", true), import::packs_dir());
          // Armed only after the step, so two looks never overlap and the delay runs from the end
          // of the work.
          self->arm(self->every);
        });
      });
    }
  };
  auto loop = std::make_shared<Loop>();
  loop->runtime = &runtime;
  loop->a = std::move(a);
  loop->state = std::move(state);
  loop->every = every;
  loop->arm(first);
}

}  // namespace qb::analytics
