#pragma once
// The two summaries analytics reports itself: "app.launched" once per start and
// "usage.snapshot" at most once per UTC day (the date lives in "analytics-snapshot").

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "runtime/clock.hpp"

namespace qb {
struct AppState;
}
namespace qb::rt {
class Runtime;
}

namespace qb::analytics {

class Analytics;

// VERSION_ID of an os-release text ("12", "22.04"), unquoted; none when it has none.
std::optional<std::string> os_release_version_of(std::string_view os_release);
// VERSION_ID of /etc/os-release (else /usr/lib/os-release); none when neither says. Reads a
// file and starts no program.
std::optional<std::string> os_release_version();

// The launch report's osVersion: the leading number of VERSION_ID ("22.04" gives 22); 0 when
// there is none or it is 1000 or more.
unsigned os_version_of(std::optional<std::string_view> version);

// Records "app.launched" with the start-up language.
void track_app_launched(Analytics& a, const std::string& language);

// The 11 properties of "usage.snapshot".
json::Value usage_snapshot_properties(const AppState& state, const std::filesystem::path& packs_dir);

// One hourly look: when sharing is on and the date file does not hold `today` exactly, writes
// it and records the snapshot. Returns whether a snapshot was taken.
bool usage_snapshot_step(Analytics& a, const AppState& state, const std::filesystem::path& date_file,
                         const std::string& today, const std::filesystem::path& packs_dir);

// First look after 120 s, then hourly; nothing while no recorder is installed.
void start_usage_snapshot_task(rt::Runtime& runtime, std::shared_ptr<AppState> state,
                               rt::Duration first = std::chrono::seconds(120),
                               rt::Duration every = std::chrono::seconds(3600));

}  // namespace qb::analytics
