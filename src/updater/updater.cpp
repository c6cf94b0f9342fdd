/*
 * Looks for a newer build, checks its signature, puts it in place of the executable and restarts
 * into it. Both the timed check and the check command fetch the manifest and publish the result to
 * the status record. The install command fetches the manifest again, downloads the package into
 * memory, verifies it, and only then writes it. restart_process replaces the process image, so
 * descriptors must be marked close-on-exec first. The fetches block their thread, which is why the
 * timed check moves to a blocking task.
 */
#include "updater/updater.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "files/files.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "log/log.hpp"
#include "net/http_client.hpp"
#include "net/service_config.hpp"
#include "paths/paths.hpp"
#include "release_policy/policy.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "status/hub.hpp"
#include "status/semver.hpp"
#include "store/data/store.hpp"
#include "text/text.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "url/url.hpp"

namespace qb::updater {

namespace fs = std::filesystem;

namespace {

// The search goes on behind the inserted text, so a value that contains `from` is not expanded
// again. `from` must not be empty, as an empty string matches everywhere.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size()) s.replace(p, from.size(), to);
}

void fill(std::string& s, std::string_view name, std::string_view value) {
  replace_all(s, "{{" + std::string(name) + "}}", value);
  // Parsing the address can percent-encode the braces, so a placeholder may arrive in either
  // spelling.
  replace_all(s, "%7B%7B" + std::string(name) + "%7D%7D", value);
}

// The manifest request keeps the default peer policy; the package download passes its own.
net::HttpClient http_client(rt::Runtime& runtime, const UpdaterOptions& o, net::PeerPolicy peers = {}) {
  net::HttpClientOptions h;
  h.peers = std::move(peers);
  h.timeout = o.limit;
  h.default_headers = {{"X-Quibbet-Version", std::string(release_policy::app_version())}};
  h.ca_file = o.ca_file;
  return net::HttpClient(runtime, std::move(h));
}

}  // namespace

// A blank endpoint gives the fixed text UPDATES_DISABLED. The scheme is checked on the parsed
// address, before the placeholders are filled in.
Result<std::string> update_address(const UpdaterOptions& options) {
  auto trimmed = text::trim(options.endpoint);
  if (trimmed.empty()) return fail("UPDATES_DISABLED");
  auto url = qb::url::parse_url(trimmed);
  if (!url) return fail(url.error().context("invalid TRUNE_UPDATE_URL " + trimmed));
  if (url->scheme != "https") return fail("the update endpoint must use https");
  std::string address = url->href();
  fill(address, "current_version", release_policy::app_version());
  fill(address, "target", kTarget);
  fill(address, "arch", kArch);
  return address;
}

// Tells three results apart: an error, an empty value when nothing newer is offered, and the
// update itself.
Result<std::optional<AvailableUpdate>> fetch_update_manifest(rt::Runtime& runtime, const UpdaterOptions& options) {
  auto address = update_address(options);
  if (!address) return fail(address.error());
  auto client = http_client(runtime, options);
  net::HttpRequest req{.method = net::Method::Get, .url = *address};
  req.headers.emplace_back("Accept", "application/json");
  auto r = client.send_blocking(req);
  if (!r) return fail(r.error().context("checking for updates"));
  // Must come before the range check: 204 lies within 200 to 299, and its empty body would be
  // reported as an invalid manifest.
  if (r->status == 204) return std::optional<AvailableUpdate>();
  // The range check catches statuses that status_error does not report as errors.
  if (auto e = net::status_error(*r); e || r->status < 200 || r->status > 299)
    return fail((e ? *e : Error("unexpected status " + net::status_line(r->status))).context("checking for updates"));
  auto u = read_update_manifest(r->body);
  if (!u) return fail(u.error().context("checking for updates"));
  // Whatever the endpoint serves, only a newer build is ever offered.
  if (!status::compare_versions(release_policy::app_version(), u->version)) return std::optional<AvailableUpdate>();
  return std::optional<AvailableUpdate>(std::move(*u));
}

// Missing notes become an empty string, so both members are present:
// {"version":"1.2.0","notes":""}.
std::string update_info_json(const AvailableUpdate& u) {
  std::string out = "{\"version\":";
  json::append_string(out, u.version);
  out += ",\"notes\":";
  json::append_string(out, u.notes.value_or(""));
  out += "}";
  return out;
}

namespace {

// Writes the verified build beside the executable, flushed to disk, and moves it over it; a
// failed write leaves no ".update" file behind.
Status replace_executable(const fs::path& target, const std::string& bytes) {
  // Linux refuses to open a running executable for writing, so the bytes go to a second file. In
  // the same folder, the move stays within one file system.
  auto tmp = target;
  tmp += ".update";
  if (auto r = files::replace_file(target, tmp, bytes, 0755); !r) return r;
  (void)files::sync_folder(target.parent_path());  // the new file is in place: a failure changes nothing
  return {};
}

Status download_and_install(rt::Runtime& runtime, const UpdaterOptions& options, const AvailableUpdate& u,
                            const fs::path& executable) {
  if (!u.url.starts_with("https://")) log::warn("updater", "updater: downloading over plain http: {}", u.url);
  auto client = http_client(runtime, options, options.package_peers);
  net::HttpRequest req{.method = net::Method::Get, .url = u.url};
  req.headers.emplace_back("Accept", "application/octet-stream");
  auto r = client.send_blocking(req);
  if (!r) return fail(r.error());
  if (r->status < 200 || r->status > 299) return fail("download failed: " + net::status_line(r->status));
  // Nothing downloaded is written anywhere before its signature checks out.
  if (auto v = verify_minisign(r->body, u.signature, options.public_key); !v) return v;
  // Installs the very bytes that were verified; they are not read back or fetched again in
  // between.
  return replace_executable(executable, r->body);
}

}  // namespace

// Fetches the manifest itself, so no earlier check is needed and the version installed is the one
// offered now.
Status install_update(rt::Runtime& runtime, const UpdaterOptions& options, const InstallHooks& hooks) {
  if (hooks.min_version_demanded && hooks.streaming && hooks.streaming())
    return fail("Finish your stream before installing the update");
  auto found = fetch_update_manifest(runtime, options);
  if (!found) return fail(found.error());
  if (!*found) return fail("no update available");
  // Refers into `found`, which has to stay alive until the function returns.
  const auto& u = **found;
  if (auto r = download_and_install(runtime, options, u, hooks.executable); !r)
    return fail(r.error().context("installing update"));
  log::info("updater", "update {} installed, restarting", u.version);
  // Called before the restart, because a successful exec never returns here.
  if (hooks.installed) hooks.installed(std::string(release_policy::app_version()), u.version);
  if (hooks.restart) {
    if (auto r = hooks.restart(hooks.executable); !r) {
      // The running process stays as it was; the new build starts with the next launch.
      log::error("updater", "updater: {}", r.error().display());
      return fail(std::move(r.error()).context("update " + u.version + " installed"));
    }
  }
  return {};
}

// Starts `executable` with the arguments of the running process and returns only on failure.
Status restart_process(const fs::path& executable) {
  std::vector<std::string> args;
  if (auto all = files::read_optional("/proc/self/cmdline"); all && *all) {
    // Arguments in cmdline each end in a zero byte: "app\0-v\0" gives "app" and "-v", and the loop
    // stops when `p` reaches the size.
    for (std::size_t p = 0; p < (*all)->size();) {
      auto z = (*all)->find('\0', p);
      args.push_back((*all)->substr(p, z - p));
      if (z == std::string::npos) break;
      p = z + 1;
    }
  }
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change any more; execv needs the
  // null pointer at the end.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new image must bind the server's port and inherit nothing: a descriptor another thread
  // opened without close-on-exec a moment ago is marked now. Unmarked, the old server's socket
  // would live on in the new build: no exec then.
  if (auto marked = mark_close_on_exec_from(3); !marked)
    return fail(std::move(marked.error()).context("restarting " + executable.string()));
  ::execv(executable.c_str(), argv.data());
  return fail(os_error(errno).context("restarting " + executable.string()));
}

namespace {

// Marks `fd` unless it is not open (closed meanwhile by another thread: nothing to inherit);
// `changed` tells whether it was not marked before.
Status mark_one(int fd, bool* changed = nullptr) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return errno == EBADF ? Status{} : fail(os_error(errno));
  // Leaves `changed` alone, which lets a later pass see that nothing new turned up.
  if (flags & FD_CLOEXEC) return {};
  if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) return errno == EBADF ? Status{} : fail(os_error(errno));
  if (changed) *changed = true;
  return {};
}

// A thread that keeps opening descriptors could outlast any number of passes; this many are
// enough for the ones opened by a moment's work elsewhere.
constexpr int kMarkPasses = 16;

}  // namespace

// Marks descriptors from `first` upward. One close_range call does it where the kernel supports
// the flag; otherwise they are marked one by one. A given `close_range_call` replaces the system
// call, and `listed` runs between a listing and its marking.
Status mark_close_on_exec_from(unsigned first, CloseRangeCall close_range_call, const std::function<void()>& listed) {
  const int done = close_range_call ? close_range_call(first, ~0U, CLOSE_RANGE_CLOEXEC)
                                    : ::close_range(first, ~0U, CLOSE_RANGE_CLOEXEC);
  if (done == 0) return {};
  // Saved now, since later calls overwrite errno.
  const Error refused = os_error(errno);
  // The open descriptors are listed in /proc; without it every number up to the limit is tried.
  // A pass that marked something lists again: one may have been opened after the listing.
  for (int pass = 0; pass < kMarkPasses; ++pass) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) break;
    // Collected first and marked once the folder is closed, so its own descriptor is left out of
    // the list.
    std::vector<int> open;
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      const int fd = std::atoi(e->d_name);
      if (fd >= static_cast<int>(first) && fd != ::dirfd(dir)) open.push_back(fd);
    }
    ::closedir(dir);
    if (listed) listed();
    bool marked_new = false;
    for (int fd : open)
      if (auto r = mark_one(fd, &marked_new); !r)
        return fail(std::move(r.error()).context("marking descriptor " + std::to_string(fd)));
    // With 0, 1, 2, 5 and 7 open and `first` 3, the first pass marks 5 and 7; the second finds
    // both marked and ends here.
    if (!marked_new) return {};
    if (pass + 1 == kMarkPasses) return {};
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail(refused.context("marking descriptors close-on-exec"));
  // A soft limit of 1024 tries numbers up to 1023; a larger or unlimited one stops below 1048576.
  const rlim_t last =
      limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : std::min<rlim_t>(limit.rlim_cur, rlim_t{1} << 20);
  // Most numbers may not be open; mark_one counts those as done.
  for (rlim_t fd = first; fd < last; ++fd)
    if (auto r = mark_one(static_cast<int>(fd)); !r)
      return fail(std::move(r.error()).context("marking descriptor " + std::to_string(fd)));
  return {};
}

namespace {

UpdaterOptions options_of(const AppState& state) {
  UpdaterOptions o;
  if (state.services) {
    o.endpoint = state.services->update_endpoint;
    o.public_key = state.services->update_public_key;
    o.package_peers.exempt = state.services->exempt_local_peers;
  }
  return o;
}

// No update clears the entry, so an offer from an earlier check does not linger.
void publish(AppState& state, const std::optional<AvailableUpdate>& u) {
  if (!state.status) return;
  if (u) status::status_set_update(*state.status, status::UpdateInfo{u->version, u->notes.value_or("")});
  else status::status_set_update(*state.status, std::nullopt);
}

}  // namespace

// Does nothing without an endpoint or with checks turned off; both are read now, before the delay.
// The task shares ownership of `state` but only refers to `runtime`, which must outlive it.
void start_update_check(rt::Runtime& runtime, std::shared_ptr<AppState> state, rt::Duration delay) {
  auto options = options_of(*state);
  if (text::trim(options.endpoint).empty()) return;
  if (!store::store_get_settings(*state->store).check_updates) return;
  runtime.timers().after(delay, [&runtime, state, options] {
    runtime.spawn_blocking([&runtime, state, options] {
      auto found = fetch_update_manifest(runtime, options);
      if (!found) {
        // A failed check leaves the published update as it was.
        log::warn("updater", "update check: {}", found.error().display());
        return;
      }
      publish(*state, *found);
      if (*found) log::info("updater", "update available: {}", (*found)->version);
      else log::info("updater", "app is up to date");
    });
  });
}

Result<std::string> check_update_command(AppState& state) {
  // Checked before the runtime, so disabled updates are reported as such even when no runtime is
  // set.
  if (auto address = update_address(options_of(state)); !address) return fail(address.error());
  if (!state.runtime) return fail("updates are not set up");
  auto found = fetch_update_manifest(*state.runtime, options_of(state));
  if (!found) return fail(found.error());
  publish(state, *found);
  // The text null is the JSON answer for no update.
  return *found ? update_info_json(**found) : std::string("null");
}

Status install_update_command(AppState& state, std::function<bool()> live_session,
                              std::function<void(const std::string&, const std::string&)> installed) {
  if (!state.runtime) {
    if (auto address = update_address(options_of(state)); !address) return fail(address.error());
    return fail("updates are not set up");
  }
  InstallHooks hooks;
  hooks.min_version_demanded = state.status && state.status->cell().value().has_value();
  // Holding `state` by reference is enough, as install_update calls this before it returns.
  hooks.streaming = [&state, live_session] {
    // Either source counts: the status record's streaming flag or the caller's live session.
    if (state.status && status::status_snapshot(*state.status).obs_streaming) return true;
    return live_session && live_session();
  };
  hooks.executable = paths::exe_path();
  hooks.installed = std::move(installed);
  hooks.restart = [](const fs::path& exe) { return restart_process(exe); };
  return install_update(*state.runtime, options_of(state), hooks);
}

}  // namespace qb::updater
