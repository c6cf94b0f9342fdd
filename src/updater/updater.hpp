#pragma once
// Signed application updates: the check against the build's endpoint template, the manifest,
// and installation of a verified build over the installed executable, then a restart.
//
//   updater::UpdaterOptions o = updater::options_of(state);   // the build's endpoint and key
//   auto found = updater::fetch_update_manifest(runtime, o);  // none, an update, or an error
//   updater::install_update(runtime, o, hooks);               // returns only on failure

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "net/peer_address.hpp"
#include "runtime/clock.hpp"

namespace qb {
struct AppState;
}
namespace qb::rt {
class Runtime;
}

namespace qb::updater {

struct UpdaterOptions {
  std::string endpoint;    // template with {{target}}, {{arch}}, {{current_version}}; blank: off
  std::string public_key;  // minisign public key (base64 of the key file)
  std::string ca_file;     // tests: the loopback peer's CA
  rt::Duration limit = std::chrono::seconds(30);
  // The package's address comes from the manifest: never this machine or its network.
  net::PeerPolicy package_peers{.public_only = true, .exempt = {}, .own_addresses = {}};
};

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the text of the minisign signature file
};

// The platform words of this build.
inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";

// The endpoint with its placeholders filled (plain and percent-encoded forms); fails with
// "UPDATES_DISABLED", "invalid TRUNE_UPDATE_URL {}" or a refusal of a non-https endpoint.
Result<std::string> update_address(const UpdaterOptions& options);

// One check. None when nothing newer than the running version is offered.
Result<std::optional<AvailableUpdate>> fetch_update_manifest(rt::Runtime& runtime, const UpdaterOptions& options);

// {"version":…,"notes":…} of an update, the record the status and the pages see.
std::string update_info_json(const AvailableUpdate& u);

struct InstallHooks {
  bool min_version_demanded = false;
  std::function<bool()> streaming;   // OBS streams or a tip session is live or reconnecting
  std::filesystem::path executable;  // the installed executable to replace
  std::function<void(const std::string& from, const std::string& to)> installed;  // usage event
  // Returns only when the restart failed; the process then keeps running.
  std::function<Status(const std::filesystem::path& executable)> restart;
};

// Checks again, downloads, verifies and replaces the executable, then restarts. Returns only
// with the failure ("Finish your stream before installing the update", "no update available",
// "installing update: …", a check failure, or "update … installed: restarting …: …").
Status install_update(rt::Runtime& runtime, const UpdaterOptions& options, const InstallHooks& hooks);

// Replaces the running process with `executable`, with this process's arguments. Returns only
// when that fails: "restarting <executable>: <os>".
Status restart_process(const std::filesystem::path& executable);

// Marks every descriptor from `first` on close-on-exec, so the restarted build inherits none.
// One close_range call does it where the kernel allows its flag (5.11 on); an older kernel's
// refusal marks each open descriptor in turn, listing them again until a pass finds nothing new
// to mark (another thread may open one meanwhile). `close_range_call` is the system's (tests give
// one that refuses); `listed`, when given, runs after each listing, before its marks (tests open
// a descriptor there, as another thread might).
using CloseRangeCall = int (*)(unsigned first, unsigned last, int flags);
Status mark_close_on_exec_from(unsigned first, CloseRangeCall close_range_call = nullptr,
                               const std::function<void()>& listed = {});

// The background check ten seconds after start-up, when the build and the settings allow it.
void start_update_check(rt::Runtime& runtime, std::shared_ptr<AppState> state,
                        rt::Duration delay = std::chrono::seconds(10));
// The commands' bodies: answers JSON text or fails with the error text.
Result<std::string> check_update_command(AppState& state);
// `live_session`: whether a tip session is live or reconnecting.
Status install_update_command(AppState& state, std::function<bool()> live_session,
                              std::function<void(const std::string& from, const std::string& to)> installed);

}  // namespace qb::updater
