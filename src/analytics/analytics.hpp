#pragma once
// Anonymous usage signals: the process's one recorder, its bounded queue and queue file
// ("analytics-queue.json" in the data folder), and the batched sending to the signal ingest.
//
//   auto a = analytics::analytics_init(runtime, store, data_dir, options);  // null when off
//   analytics::analytics_record("card.deleted", json::Value::object());     // anywhere
//   a->flush();                       // one batch of at most 50 (blocking)
//   analytics::flush_at_exit(runtime, 4s);                                  // run/exit path
//
// Recording never fails towards its caller and nothing here logs.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "analytics/signals.hpp"
#include "json/value.hpp"
#include "net/http_client.hpp"
#include "runtime/clock.hpp"

namespace qb::rt {
class Runtime;
}
namespace qb::store {
class Store;
}

namespace qb::analytics {

// The words that name this platform: `os` of the launch report, of "tts.used" and of the
// feedback report; `platform` of every usage signal.
inline constexpr std::string_view kOsWord = "linux";
inline constexpr std::string_view kPlatformName = "Linux";

struct AnalyticsOptions {
  std::string app_id;    // blank: analytics stays off for the run
  std::string endpoint;  // the ingest address, used unchanged
  std::string ca_file;   // tests: the loopback peer's CA
  rt::Duration request_limit = std::chrono::seconds(5);
  // The UTC time of recording, "YYYY-MM-DDTHH:MM:SS+00:00"; the system clock when empty.
  std::function<std::string()> now_utc;
};

// The current time in strftime's `format`, in UTC or in the local time zone.
std::string format_now(const char* format, bool utc);

inline constexpr std::size_t kQueueCap = 200;
inline constexpr std::size_t kBatch = 50;

class Analytics final : public UsageSignals {
 public:
  Analytics(rt::Runtime& runtime, AnalyticsOptions options, std::filesystem::path queue_path, std::string install_id,
            bool enabled, bool onboarded);

  void record(std::string_view event, json::Value properties) override;
  void set_enabled(bool on) override;
  void set_onboarded(bool on) override { onboarded_ = on; }

  // One send of the oldest (at most 50) signals; returns at once while another send runs.
  // `cancel`, when given, abandons the request once set.
  void flush(std::shared_ptr<std::atomic<bool>> cancel = nullptr);
  // Loads the queue file (the newest 200 of it).
  void load_queue();
  // Writes the queue file from the queue as it is now.
  void save_queue();

  bool enabled() const { return enabled_; }
  const std::string& client_user() const { return client_user_; }
  const std::string& session_id() const { return session_id_; }
  const std::filesystem::path& queue_path() const { return queue_path_; }
  std::deque<json::Value> queued() const;

 private:
  void save_locked();
  std::string now_utc() const;

  AnalyticsOptions options_;
  std::filesystem::path queue_path_;
  std::string client_user_;
  std::string session_id_;
  net::HttpClient client_;
  mutable std::mutex mu_;
  std::deque<json::Value> queue_;
  std::mutex send_lock_;
  std::mutex cancel_mu_;
  std::shared_ptr<std::atomic<bool>> in_flight_;  // the running send's cancel flag
  std::atomic<bool> enabled_;
  std::atomic<bool> onboarded_;
};

// Sets up the recorder of this run and installs it as the process's usage-signal port; also
// records "app.firstLaunch" on an installation's first start. Null when analytics is off for
// the run (blank app id, the new install id could not be saved). `language` is handed back
// for the launch report.
std::shared_ptr<Analytics> analytics_init(rt::Runtime& runtime, store::Store& store,
                                          const std::filesystem::path& data_dir, AnalyticsOptions options);

// The installed recorder, or null.
std::shared_ptr<Analytics> current();

// The sender: a send every 30 seconds, for the life of the process.
void start_send_task(rt::Runtime& runtime, std::shared_ptr<Analytics> analytics,
                     rt::Duration every = std::chrono::seconds(30));

// The exit send: one batch, abandoned after `cap`; whatever is still queued is in the queue
// file when this returns. Does nothing while no recorder is installed.
void flush_at_exit(rt::Runtime& runtime, rt::Duration cap);

}  // namespace qb::analytics
