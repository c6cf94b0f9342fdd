#pragma once
// The two summaries analytics reports itself: "app.launched" once per start and
// "usage.snapshot" at most once per UTC day (the date lives in "analytics-snapshot").

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Runs `program` with `args` (found through PATH) and gives its standard output, or none when
// it cannot be started. Blocking.
std::optional<std::string> run_capture(const std::string& program, const std::vector<std::string>& args);

// The last word of the first line of "reg query … /v CurrentBuildNumber" output that names
// CurrentBuildNumber; none when there is none. Blocking: runs "reg" through PATH, which Linux
// lacks unless a stand-in is installed.
std::optional<std::string> current_build_word();
std::optional<std::string> build_word_of(std::string_view reg_output);

// 11 above build 21999, 10 below, 0 when the word is missing or no number ("+" allowed).
unsigned os_version_of(std::optional<std::string_view> word);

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
