#include "analytics/summaries.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <fstream>
#include <sstream>

#include "analytics/analytics.hpp"
#include "import/packs.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "store/data/store.hpp"
#include "text/text.hpp"

extern char** environ;

namespace qb::analytics {

namespace fs = std::filesystem;

std::optional<std::string> run_capture(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

std::optional<std::string> build_word_of(std::string_view out) {
  if (!text::is_valid_utf8(out)) return std::nullopt;
  std::size_t pos = 0;
  while (pos <= out.size()) {
    auto nl = out.find('\n', pos);
    auto line = out.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find("CurrentBuildNumber") != std::string_view::npos) {
      std::string l(line);
      std::istringstream words(l);
      std::string w, last;
      while (words >> w) last = w;
      return last;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::nullopt;
}

std::optional<std::string> current_build_word() {
  auto out = run_capture("reg", {"query", R"(HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion)", "/v",
                                 "CurrentBuildNumber"});
  if (!out) return std::nullopt;
  return build_word_of(*out);
}

unsigned os_version_of(std::optional<std::string_view> word) {
  if (!word) return 0;
  std::string_view w = *word;
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  if (w.empty()) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), n);
  if (ec != std::errc() || end != w.data() + w.size()) return 0;
  return n > 21999 ? 11 : 10;
}

void track_app_launched(Analytics& a, const std::string& language) {
  auto word = current_build_word();
  json::Value props = json::Value::object();
  props["osVersion"] = os_version_of(word ? std::optional<std::string_view>(*word) : std::nullopt);
  props["os"] = "windows";
  props["arch"] = "x86_64";
  props["locale"] = language;
  a.record("app.launched", std::move(props));
}

json::Value usage_snapshot_properties(const AppState& state, const fs::path& packs_dir) {
  auto settings = store::store_get_settings(*state.store);
  auto status = status::status_snapshot(*state.status);
  std::uint64_t cards = 0, own = 0, hotkeys = 0, chat = 0, points = 0;
  // Counted under the store's read lock: no copy of the library.
  store::store_with_library(*state.store, [&](const std::vector<Item>& library) {
    cards = library.size();
    for (const auto& card : library) {
      if (!card.license || (card.license->source != "starter" && card.license->source != "pack")) ++own;
      if (card.hotkey && !text::trim(*card.hotkey).empty()) ++hotkeys;
      bool has_chat = false, has_points = false;
      for (const auto& t : card.triggers) {
        has_chat |= t.index() == 0 || t.index() == 1;  // chat command, chat keyword
        has_points |= t.index() == 4;                  // channel points
      }
      chat += has_chat;
      points += has_points;
    }
  });
  std::uint64_t packs = 0;
  if (auto listing = import::list_packs_in_dir(*state.store, packs_dir))
    for (const auto& p : *listing) packs += p.installed > 0;
  json::Value props = json::Value::object();
  props["cards"] = cards;
  props["ownCards"] = own;
  props["hotkeyCards"] = hotkeys;
  props["chatCards"] = chat;
  props["pointsCards"] = points;
  props["packs"] = packs;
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
  {
    std::ifstream in(date_file, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      if (ss.str() == today) return false;
    }
  }
  {
    std::ofstream out(date_file, std::ios::binary | std::ios::trunc);
    if (!out || !(out << today) || !out.flush()) return false;
  }
  a.record("usage.snapshot", usage_snapshot_properties(state, packs_dir));
  return true;
}

void start_usage_snapshot_task(rt::Runtime& runtime, std::shared_ptr<AppState> state, rt::Duration first,
                               rt::Duration every) {
  auto a = current();
  if (!a) return;
  struct Loop : std::enable_shared_from_this<Loop> {
    rt::Runtime* runtime;
    std::shared_ptr<Analytics> a;
    std::shared_ptr<AppState> state;
    rt::Duration every;
    void arm(rt::Duration delay) {
      runtime->timers().after(delay, [self = shared_from_this()] {
        self->runtime->spawn_blocking([self] {
          auto date_file = self->a->queue_path().parent_path() / "analytics-snapshot";
          usage_snapshot_step(*self->a, *self->state, date_file, format_now("%Y-%m-%d", true), import::packs_dir());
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
