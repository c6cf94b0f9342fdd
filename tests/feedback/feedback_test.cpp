/*
 * Checks the feedback report, its sending and the usage counters against working parts: log and
 * settings files in temporary folders, an HTTP server inside the test and a store on disk. The
 * report tests look at the finished text, and the sending test changes the server's answer between
 * calls and compares the outcome. The counter test passes in its own instants and days, so it
 * never waits for a clock.
 */
#include "feedback/feedback.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "analytics/summaries.hpp"
#include "json/parse.hpp"
#include "netkit/netkit.hpp"
#include "runtime/runtime.hpp"
#include "state/app_state.hpp"
#include "store/data/store.hpp"
#include "testing/temp.hpp"

namespace qb::feedback {
namespace {

namespace fs = std::filesystem;

// Secrets go into the settings, the store writes them to settings.json, and that file is copied
// into the newest log. The report must keep the lines around the dump and lose the secrets.
TEST(Report, NeverCarriesASecretOfTheSettingsFile) {
  testing::TempDir data, logs;
  auto store = store::store_open(data.path());
  ASSERT_TRUE(store);
  auto s = store::store_get_settings(**store);
  s.obs.password = "hunter2";
  s.remote.token = "rt-5551";
  s.tips.streamelements_token = "se.tok";
  s.freesound_key = "fskey1";
  s.giphy_key = "gk";
  ASSERT_TRUE(store::store_update_settings(**store, s));
  // The whole settings file, as if a line of the log had dumped it, beside an older log.
  std::ofstream(logs / "old.log") << "older-file-marker\n";
  std::ofstream(logs / "app.LOG") << "never read\n";
  // Set back an hour so that which log is newest does not hang on how finely the file system keeps
  // time.
  fs::last_write_time(logs / "old.log", fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The first line ends in "\r\n", while the report is expected to show "first\n", so the carriage
  // return has to go.
  std::ofstream(logs / "quibbet.log") << "first\r\n" << testing::read_file(data / "settings.json") << "\nlast line\n";

  ReportInputs in{
      .home = data.path().string(), .log_dir = logs.path(), .os_version = std::nullopt, .system_locale = "en-US"};
  auto report = feedback_report(in, "de", std::string("  failed at ") + (data / "x.wav").string() + "  ");
  // "gk" is searched with its quotes, as two bare letters could turn up in ordinary text.
  for (const char* secret : {"hunter2", "rt-5551", "se.tok", "fskey1", "\"gk\"", "never read", "older-file-marker"})
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
  // The missing OS version leaves two spaces after "linux". The error text loses its outer blanks,
  // and the path under the home folder becomes "~/[path]".
  EXPECT_TRUE(
      report.starts_with("Quibbet 0.4.1 \u00B7 linux  \u00B7 x86_64 \u00B7 app language de \u00B7 system locale en-US\n"
                         "Error shown: failed at ~/[path]\n--- log ---\nfirst\n"));
  EXPECT_TRUE(report.ends_with("\nlast line\n"));
}

TEST(Report, FitsTheNewestLinesIntoTheBudget) {
  testing::TempDir logs;
  {
    std::ofstream f(logs / "a.log");
    for (int i = 0; i < 500; ++i) f << "line " << i << " " << std::string(100, 'x') << "\n";
  }
  ReportInputs in{.home = std::nullopt, .log_dir = logs.path()};
  auto report = feedback_report(in, "en", std::nullopt);
  EXPECT_LE(report.size(), kReportBytes);
  EXPECT_EQ(report.find("line 299 "), std::string::npos);  // only the last 200 are considered
  EXPECT_TRUE(report.ends_with("line 499 " + std::string(100, 'x') + "\n"));
  EXPECT_EQ(report.find("Error shown"), std::string::npos);

  // An error text over the budget is cut on a character boundary; no log line fits then.
  auto big = feedback_report(in, "en", std::string(20000, '\xC3') + "");
  std::string long_error;
  // Each character takes two bytes, so the text is 18000 bytes long and a cut at an odd place
  // would split one.
  for (int i = 0; i < 9000; ++i) long_error += "\u00E9";
  big = feedback_report(in, "en", long_error);
  EXPECT_TRUE(big.ends_with("\u00E9--- log ---\n"));
  // The 12 extra bytes are the log heading with its line end; all before it fills the budget
  // exactly.
  EXPECT_EQ(big.size(), kReportBytes + 12);
}

// The handler reads status and body at each request, so a test sets them between calls. The server
// is declared last, so it starts after the two fields exist and stops before they go. The handler
// holds `this`, so the object must stay in place.
struct Service {
  unsigned status = 200;
  std::string body;
  netkit::HttpServer server{[this](netkit::HttpExchange& ex) { ex.respond(status, body); }};
};

TEST(SendFeedback, PostsTheRequestAndMapsTheAnswers) {
  rt::Runtime runtime(1, 2);
  Service svc;
  FeedbackPeer peer{.api_base = svc.server.url(""), .authorization = "Device d:s"};
  // Diagnostics are off, so neither error_text nor the report callback's text may show up: the
  // body below has "diagnostics":null. The message is expected without its outer blanks.
  FeedbackArgs args{.kind = "bug",
                    .message = "  it broke \n",
                    .rating = -1,
                    .context = "manual",
                    .include_diagnostics = false,
                    .error_text = "ignored"};
  svc.body = R"({"duplicate":true})";
  auto r = send_feedback(runtime, peer, "en", args, [] { return std::string("report"); });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, R"({"duplicate":true})");
  auto req = svc.server.requests().at(0);
  EXPECT_EQ(req.target, "/api/feedback");
  EXPECT_EQ(req.header("authorization"), "Device d:s");
  EXPECT_EQ(req.header("x-quibbet-version"), "0.4.1");
  // The distribution's own version, read from os-release (Debian 12 here: "12").
  auto os = analytics::os_release_version();
  ASSERT_TRUE(os);
  EXPECT_EQ(req.body, R"({"appVersion":"0.4.1","context":"manual","diagnostics":null,"kind":"bug","locale":"en",)"
                      R"("message":"it broke","osVersion":")" +
                          *os + R"(","platform":"linux","rating":-1})");

  struct Case {
    unsigned status;
    std::string body;
    std::string outcome;
  } cases[] = {
      {200, R"({"duplicate":"true"})", R"({"duplicate":false})"},
      {201, "", R"({"duplicate":false})"},
      {400, R"({"error":"message_length"})", "message_length"},
      {400, R"({"error":"too_many_links"})", "too_many_links"},
      {400, R"({"error":"Message_Length"})", "invalid"},
      {400, "", "invalid"},
      {401, "", "signed_out"},
      {403, R"({"error":"feedback_blocked"})", "blocked"},
      {403, R"({"error":"nope"})", "failed"},
      {429, R"({"error":"feedback_blocked"})", "limit"},
      {426, R"({"error":"upgrade_required","min":"9.0.0"})", "failed"},
      {500, "", "failed"},
  };
  // A success is compared by its returned JSON, a failure by its error message. The rows show that
  // "duplicate" counts only as a real boolean, that error codes match by exact case
  // ("Message_Length" gives "invalid"), and that 429 gives "limit" whatever the body says.
  for (const auto& c : cases) {
    svc.status = c.status;
    svc.body = c.body;
    auto out = send_feedback(runtime, peer, "en", args, [] { return std::string(); });
    EXPECT_EQ(out ? *out : out.error().message(), c.outcome) << c.status << " " << c.body;
  }

  peer.authorization.reset();
  auto before = svc.server.requests().size();
  EXPECT_EQ(send_feedback(runtime, peer, "en", args, [] { return std::string(); }).error().message(), "signed_out");
  // The unchanged count shows that a missing authorization is answered locally, with no request
  // sent.
  EXPECT_EQ(svc.server.requests().size(), before);

  peer.authorization = "Device d:s";
  // Nothing listens on this port, so the connection fails; that is "offline", while a service that
  // answers with 500 is "failed".
  peer.api_base = "http://127.0.0.1:" + std::to_string(netkit::closed_port());
  EXPECT_EQ(send_feedback(runtime, peer, "en", args, [] { return std::string(); }).error().message(), "offline");
}

TEST(Counters, StreamEndsWithinTenMinutesCountOnce) {
  testing::TempDir data;
  auto store = store::store_open(data.path());
  ASSERT_TRUE(store);
  AppState state;
  state.store = *store;
  rt::Instant t{std::chrono::hours(1)};
  feedback_count_stream_end(state, t);
  feedback_count_stream_end(state, t + std::chrono::minutes(9));
  // The ends come at 0, 9 and 18 minutes. The last is more than ten minutes after the first and
  // still does not count, so the time runs from the latest end, counted or not.
  feedback_count_stream_end(state, t + std::chrono::minutes(18));
  EXPECT_EQ(store::store_get_settings(**store).streams_ended, 1u);
  // 29 is eleven minutes after 18, so this end counts.
  feedback_count_stream_end(state, t + std::chrono::minutes(29));
  EXPECT_EQ(store::store_get_settings(**store).streams_ended, 2u);
  for (int i = 0; i < 5; ++i) feedback_count_play(state, "2026-03-07");
  // Later plays of the day change nothing and save nothing; the next day counts again.
  const auto version = (*store)->settings_version();
  feedback_count_play(state, "2026-03-07");
  // An unchanged version proves that the sixth play saved nothing; the day's count stays at 5.
  EXPECT_EQ((*store)->settings_version(), version);
  auto s = store::store_get_settings(**store);
  EXPECT_EQ(s.active_days, 1u);
  EXPECT_EQ(s.play_day_plays, 5u);
  feedback_count_play(state, "2026-03-08");
  s = store::store_get_settings(**store);
  EXPECT_EQ(s.play_day, "2026-03-08");
  // The new day starts its own count at 1 and does not carry on from 5.
  EXPECT_EQ(s.play_day_plays, 1u);
}

}  // namespace
}  // namespace qb::feedback
