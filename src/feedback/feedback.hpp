#pragma once
// Feedback to the maker: the diagnostics report (versions, the error the user saw and the
// newest log lines, all redacted, within 16 KiB), the send_feedback request with its outcome
// codes, and the counters the after-stream rating prompt depends on.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "runtime/clock.hpp"

namespace qb {
struct AppState;
}
namespace qb::rt {
class Runtime;
}

namespace qb::feedback {

struct ReportInputs {
  std::optional<std::string> home;  // the user's home folder
  std::optional<std::filesystem::path> log_dir;
  std::optional<std::string> os_version;  // the distribution's VERSION_ID, "12"
  std::string system_locale;              // "en-US"
};

// What this machine gives: $HOME, the log folder, the build number and the locale of the
// environment (LC_ALL, LC_MESSAGES, LANG).
ReportInputs system_report_inputs();
std::string locale_from_env();

inline constexpr std::size_t kReportBytes = 16384;
std::string feedback_report(const ReportInputs& in, const std::string& language,
                            const std::optional<std::string>& error_text);

struct FeedbackArgs {
  std::string kind;
  std::string message;
  std::optional<std::int64_t> rating;
  std::string context;
  bool include_diagnostics = false;
  std::optional<std::string> error_text;
};

struct FeedbackPeer {
  std::string api_base;                      // empty: no service in this build
  std::optional<std::string> authorization;  // "Device {id}:{secret}", none when signed out
  std::string ca_file;
  rt::Duration limit = std::chrono::seconds(20);
};

// {"duplicate":bool} as compact JSON, or one of the outcome codes as the error's message.
Result<std::string> send_feedback(rt::Runtime& runtime, const FeedbackPeer& peer, const std::string& language,
                                  const FeedbackArgs& args, const std::function<std::string()>& report);

// The request body, keys in the service's order.
std::string request_json(const FeedbackArgs& args, const std::string& language,
                         const std::optional<std::string>& diagnostics, const std::optional<std::string>& os_version);

// Rating-prompt counters. Plays (not test plays) and stream ends; reports within ten minutes
// of the one before count once. Both emit "settings" after a save and only log failures.
void feedback_count_play(const AppState& state, const std::string& today);
void feedback_count_stream_end(const AppState& state, rt::Instant now);
// Local date "%Y-%m-%d".
std::string local_today();

}  // namespace qb::feedback
