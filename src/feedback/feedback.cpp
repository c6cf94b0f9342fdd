/*
 * Gathers a redacted diagnostics report, posts the user's feedback and turns each outcome into a
 * short code, and counts plays and stream ends for the rating prompt. send_feedback gets the
 * report as a callback, so the log is read and redacted only when the user includes diagnostics.
 * The two counters go through the settings store and then emit_saved, which passes the saved
 * settings on as an event. The time of the last stream end is process-wide state behind a mutex.
 */
#include "feedback/feedback.hpp"

#include <ctime>
#include <mutex>

#include "analytics/analytics.hpp"
#include "analytics/summaries.hpp"
#include "feedback/feedback_json.hpp"
#include "feedback/redact.hpp"
#include "files/files.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "log/log.hpp"
#include "paths/paths.hpp"
#include "release_policy/policy.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "store/data/store.hpp"
#include "store/settings/settings_json.hpp"
#include "text/text.hpp"

namespace qb::feedback {

namespace fs = std::filesystem;

// The first variable that is set and not empty decides, even when it yields nothing. "de_DE.UTF-8"
// is cut at the dot and becomes "de-DE"; "C.UTF-8" is cut to "C" and gives an empty string without
// a look at the later variables.
std::string locale_from_env() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string s(v);
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX") return {};
    for (auto& c : s)
      if (c == '_') c = '-';
    return s;
  }
  return {};
}

ReportInputs system_report_inputs() {
  ReportInputs in;
  // An unset, empty or non-UTF-8 HOME leaves `home` empty, and redaction then skips its home
  // folder step.
  if (const char* h = std::getenv("HOME"); h && *h && text::is_valid_utf8(h)) in.home = h;
  in.log_dir = paths::log_dir();
  in.os_version = analytics::os_release_version();
  in.system_locale = locale_from_env();
  return in;
}

namespace {

// The longest prefix of at most `n` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t n) {
  // The early return keeps s[n] in range below. s[n] is the first byte cut off; while it is a
  // continuation byte the cut would split a character, so n moves back.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

// A log can hold any bytes, but the report travels as a JSON string. Each piece that is not valid
// UTF-8 is replaced by U+FFFD, and the rest is copied unchanged.
std::string lossy_utf8(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t j = i;
    char32_t c = text::next_scalar(s, j);
    if (j == i) j = i + 1;  // never stall
    auto piece = s.substr(i, j - i);
    if (text::is_valid_utf8(piece)) out.append(piece);
    else text::append_utf8(out, 0xFFFD);
    (void)c;
    i = j;
  }
  return out;
}

std::optional<fs::path> newest_log(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".log") continue;
    auto t = it->last_write_time(ec);
    if (ec) continue;
    // A file whose time can't be read is skipped. With equal times the one listed later wins.
    if (!best || t >= best_time) {
      best = it->path();
      best_time = t;
    }
  }
  return best;
}

}  // namespace

std::string feedback_report(const ReportInputs& in, const std::string& language,
                            const std::optional<std::string>& error_text) {
  std::optional<std::string_view> home;
  if (in.home) home = *in.home;
  std::string report = "Quibbet " + std::string(release_policy::app_version()) + " \u00B7 " +
                       std::string(analytics::kOsWord) + " " + in.os_version.value_or("") +
                       " \u00B7 x86_64 \u00B7 app language " + language + " \u00B7 system locale " + in.system_locale +
                       "\n";
  if (error_text) {
    auto trimmed = text::trim(*error_text);
    if (!trimmed.empty()) report += "Error shown: " + redact_log_text(trimmed, home) + "\n";
  }
  // A long error text can fill the limit by itself, so this part is cut first. The log gets what
  // remains, and the budget is set to 0 when nothing does, because the unsigned subtraction would
  // wrap.
  report = std::string(utf8_prefix(report, kReportBytes));
  report += "--- log ---\n";
  std::size_t budget = report.size() >= kReportBytes ? 0 : kReportBytes - report.size();
  if (!in.log_dir) return report;
  auto file = newest_log(*in.log_dir);
  if (!file) return report;
  auto bytes = files::read_optional(*file);
  if (!bytes || !*bytes) return report;
  std::string content = lossy_utf8(**bytes);
  std::vector<std::string_view> lines;
  std::string_view all = content;
  for (std::size_t pos = 0; pos < all.size();) {
    auto nl = all.find('\n', pos);
    auto line = all.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Text that ends in a newline leaves the loop through its condition instead, so no empty last
    // line is added.
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // With 250 lines the report starts at index 50; with 200 or fewer it starts at 0.
  std::size_t first = lines.size() > 200 ? lines.size() - 200 : 0;
  std::vector<std::string> kept;
  std::size_t total = 0;
  // Redaction changes a line's length, so sizes are taken afterwards. The extra 1 is the newline
  // added on output.
  for (std::size_t i = first; i < lines.size(); ++i) {
    kept.push_back(redact_log_text(lines[i], home));
    total += kept.back().size() + 1;
  }
  // The oldest lines go first, as the newest matter most for a report. With a budget of 100 and
  // lines of 60, 50 and 40 bytes, newlines included, dropping the first brings 150 down to 90 and
  // the other two stay.
  std::size_t drop = 0;
  while (total > budget && drop < kept.size()) total -= kept[drop++].size() + 1;
  for (std::size_t i = drop; i < kept.size(); ++i) report += kept[i] + "\n";
  return report;
}

// The keys are written by hand in alphabetical order. A missing optional value becomes null and
// its key stays.
std::string request_json(const FeedbackArgs& args, const std::string& language,
                         const std::optional<std::string>& diagnostics, const std::optional<std::string>& os_version) {
  std::string out = "{\"appVersion\":";
  json::append_string(out, release_policy::app_version());
  out += ",\"context\":";
  json::append_string(out, args.context);
  out += ",\"diagnostics\":";
  if (diagnostics) json::append_string(out, *diagnostics);
  else out += "null";
  out += ",\"kind\":";
  json::append_string(out, args.kind);
  out += ",\"locale\":";
  json::append_string(out, language);
  out += ",\"message\":";
  json::append_string(out, text::trim(args.message));
  out += ",\"osVersion\":";
  if (os_version) json::append_string(out, *os_version);
  else out += "null";
  out += ",\"platform\":";
  json::append_string(out, analytics::kOsWord);
  out += ",\"rating\":";
  if (args.rating) json::append_i64(out, *args.rating);
  else out += "null";
  out += "}";
  return out;
}

Result<std::string> send_feedback(rt::Runtime& runtime, const FeedbackPeer& peer, const std::string& language,
                                  const FeedbackArgs& args, const std::function<std::string()>& report) {
  // Checked before the report is built, so a signed-out user causes no log reading and no request.
  if (peer.api_base.empty() || !peer.authorization) return fail("signed_out");
  std::optional<std::string> diagnostics;
  if (args.include_diagnostics) {
    // The job captures `report` by reference, which holds because get() waits for it here. get()
    // can also throw, and that ends as "failed" like an error result.
    auto job = runtime.run_blocking<std::string>([&]() -> Result<std::string> { return report(); });
    try {
      auto r = job.get();
      if (!r) return fail("failed");
      diagnostics = std::move(*r);
    } catch (...) {
      return fail("failed");
    }
  }
  std::optional<std::string> os = analytics::os_release_version();
  auto client = release_policy::maker_api_client(runtime, peer.limit, peer.ca_file);
  net::HttpRequest req{.method = net::Method::Post, .url = peer.api_base + "/api/feedback"};
  req.headers.emplace_back("Authorization", *peer.authorization);
  req.json(request_json(args, language, diagnostics, os));
  auto r = client.send_blocking(req);
  if (!r) {
    log::warn("feedback", "feedback: network: {}", r.error().display());
    return fail("offline");
  }
  auto body = json::parse(r->body);
  // A body that doesn't parse is replaced by a default value, so the status still decides the
  // outcome.
  json::Value v = body ? std::move(*body) : json::Value();
  if (r->status >= 200 && r->status <= 299) {
    const auto* dup = v.is_object() ? v.find("duplicate") : nullptr;
    // Only a literal true counts as a duplicate; a missing key or another type gives false.
    return json::write_compact(FeedbackAnswer{dup && *dup == json::Value(true)});
  }
  std::string error;
  if (const auto* e = v.is_object() ? v.find("error") : nullptr; e && e->is_string()) error = e->as_string();
  log::warn("feedback", "feedback: HTTP {} {}", net::status_line(r->status), error);
  switch (r->status) {
    case 400:
      // Just these two service codes are passed on; other 400 answers become "invalid", so callers
      // see a fixed set of codes.
      return fail(error == "message_length"   ? "message_length"
                  : error == "too_many_links" ? "too_many_links"
                                              : "invalid");
    case 401: return fail("signed_out");
    case 403: return fail(error == "feedback_blocked" ? "blocked" : "failed");
    case 429: return fail("limit");
    default: return fail("failed");
  }
}

namespace {

// A save has three outcomes: an error is logged, an empty optional emits nothing, and returned
// settings are sent as the "settings" event if there is an app to send it to.
void emit_saved(const AppState& state, const Result<std::optional<Settings>>& r) {
  if (!r) {
    log::warn("feedback", "feedback: counting toward the rating prompt: {}", r.error().display());
    return;
  }
  if (!*r || !state.app) return;
  std::string payload;
  write_settings_json(**r, payload);
  if (auto e = state.app->emit("settings", payload); !e)
    log::warn("feedback", "emitting settings: {}", e.error().display());
}

std::mutex g_stream_end_mu;
std::optional<rt::Instant> g_last_stream_end;

}  // namespace

std::string local_today() { return analytics::format_now("%Y-%m-%d", false); }

void feedback_count_play(const AppState& state, const std::string& today) {
  if (!state.store) return;
  emit_saved(state, store::store_record_play_day(*state.store, today));
}

void feedback_count_stream_end(const AppState& state, rt::Instant now) {
  std::optional<rt::Instant> previous;
  {
    // The new time is stored even when this report won't be counted, so the window moves along:
    // ends at minutes 0, 8 and 16 count once. The lock covers only this swap, not the store's
    // save.
    std::lock_guard g(g_stream_end_mu);
    previous = g_last_stream_end;
    g_last_stream_end = now;
  }
  // Exactly 600 seconds after the previous report counts again.
  if (previous && rt::saturating_elapsed(*previous, now) < std::chrono::seconds(600)) return;
  if (!state.store) return;
  emit_saved(state, store::store_count_stream_end(*state.store));
}

}  // namespace qb::feedback
