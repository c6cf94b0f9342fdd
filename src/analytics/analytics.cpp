/*
 * Keeps usage signals in a bounded queue, mirrors them to a file and posts them in batches. A
 * signal enters through record(), which checks it against the catalogue and saves it; flush()
 * copies the oldest ones, posts them without holding the queue lock and removes what the server
 * took. analytics_init() publishes the recorder that current() returns, and the timer task and the
 * exit path both drive flush(). mu_ guards the queue and its file, send_lock_ admits one send at a
 * time, and cancel_mu_ guards the running send's flag. set_enabled() takes cancel_mu_ while
 * holding mu_, so no code may nest them the other way round.
 */
#include "analytics/analytics.hpp"

#include <ctime>

#include "analytics/catalogue.hpp"
#include "files/files.hpp"
#include "ids/ids.hpp"
#include "json/parse.hpp"
#include "json/write.hpp"
#include "release_policy/policy.hpp"
#include "runtime/runtime.hpp"
#include "store/data/store.hpp"
#include "text/text.hpp"

namespace qb::analytics {

namespace fs = std::filesystem;

std::string format_now(const char* format, bool utc) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  if (utc) gmtime_r(&t, &tm);
  else localtime_r(&t, &tm);
  // Holds 63 characters and the terminator; a format's result has to fit.
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

namespace {

std::string system_now_utc() { return format_now("%Y-%m-%dT%H:%M:%S+00:00", true); }

net::HttpClientOptions sender_options(const AnalyticsOptions& o) {
  net::HttpClientOptions h;
  h.timeout = o.request_limit;
  h.connect_timeout = o.request_limit;
  h.ca_file = o.ca_file;
  return h;
}

}  // namespace

// options_ is declared before client_, so it is already filled when sender_options reads it; the
// parameter itself has been moved from by then. Signals carry the hash of the install id, not the
// id.
Analytics::Analytics(rt::Runtime& runtime, AnalyticsOptions options, fs::path queue_path, std::string install_id,
                     bool enabled, bool onboarded)
    : options_(std::move(options)), queue_path_(std::move(queue_path)), client_user_(ids::sha256_hex(install_id)),
      session_id_(ids::uuid_v4()), client_(runtime, sender_options(options_)), enabled_(enabled),
      onboarded_(onboarded) {}

std::string Analytics::now_utc() const { return options_.now_utc ? options_.now_utc() : system_now_utc(); }

void Analytics::record(std::string_view event, json::Value properties) {
  std::lock_guard g(mu_);
  if (!enabled_ || !properties.is_object()) return;
  auto& props = properties.as_object();
  // Must run before the stamping below: the catalogue wants an exact set of properties, so
  // appVersion and platform would get the event refused.
  if (!catalogue_accepts(event, props)) return;
  for (auto& [key, value] : props)
    if (value.is_bool()) value = value.as_bool() ? "true" : "false";
  props["appVersion"] = release_policy::app_version();
  props["platform"] = std::string(kPlatformName);
  json::Value signal = json::Value::object();
  signal["appID"] = options_.app_id;
  signal["clientUser"] = client_user_;
  signal["isTestMode"] = false;
  signal["payload"] = std::move(properties);
  signal["receivedAt"] = now_utc();
  signal["sessionID"] = session_id_;
  signal["type"] = std::string(event);
  // Adding comes before trimming, so the 201st signal pushes out the oldest one.
  queue_.push_back(std::move(signal));
  while (queue_.size() > kQueueCap) queue_.pop_front();
  save_locked();
}

// Switching off also empties the queue, which makes save_locked() delete the file, and raises the
// running send's cancel flag. A record() waiting for mu_ meanwhile then finds enabled_ false and
// adds nothing.
void Analytics::set_enabled(bool on) {
  std::lock_guard g(mu_);
  enabled_ = on;
  if (on) return;
  queue_.clear();
  save_locked();
  std::lock_guard c(cancel_mu_);
  if (in_flight_) *in_flight_ = true;
}

std::deque<json::Value> Analytics::queued() const {
  std::lock_guard g(mu_);
  return queue_;
}

// Replaces the queue rather than adding to it, so it has to run before anything is recorded. An
// unreadable file, or one that is not a JSON array, gives an empty queue.
void Analytics::load_queue() {
  auto text = files::read_optional(queue_path_);
  std::deque<json::Value> loaded;
  if (text && *text) {
    auto v = json::parse(**text);
    if (v && v->is_array())
      for (auto& s : v->as_array()) loaded.push_back(std::move(s));
  }
  while (loaded.size() > kQueueCap) loaded.pop_front();
  std::lock_guard g(mu_);
  queue_ = std::move(loaded);
}

void Analytics::save_queue() {
  std::lock_guard g(mu_);
  save_locked();
}

// The caller holds mu_. An empty queue is stored as no file at all, and a failed write is ignored
// because recording must not fail towards its caller.
void Analytics::save_locked() {
  std::error_code ec;
  if (queue_.empty()) {
    fs::remove(queue_path_, ec);
    return;
  }
  json::Value arr = json::Value::array();
  for (const auto& s : queue_) arr.push_back(s);
  auto tmp = queue_path_;
  tmp.replace_extension(".tmp");
  (void)files::replace_file(queue_path_, tmp, json::to_compact(arr), 0600, files::Flush::no);
}

void Analytics::flush(std::shared_ptr<std::atomic<bool>> cancel) {
  std::unique_lock send(send_lock_, std::try_to_lock);
  if (!send.owns_lock()) return;
  if (!enabled_ || !onboarded_) return;
  json::Value batch = json::Value::array();
  {
    // Works on a copy so that recording can go on during the request.
    std::lock_guard g(mu_);
    for (std::size_t i = 0; i < queue_.size() && i < kBatch; ++i) batch.push_back(queue_[i]);
  }
  if (batch.as_array().empty()) return;
  if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
  {
    // The flag is published before enabled_ is read again. set_enabled(false) clears enabled_
    // first and looks for the flag afterwards, so whichever thread comes first, one of them raises
    // it.
    std::lock_guard c(cancel_mu_);
    in_flight_ = cancel;
  }
  if (!enabled_) *cancel = true;  // switched off between the check and here
  net::HttpRequest req{.method = net::Method::Post, .url = options_.endpoint};
  req.json(json::to_compact(batch));
  req.cancel = cancel;
  auto r = client_.send_blocking(req);
  {
    std::lock_guard c(cancel_mu_);
    in_flight_.reset();
  }
  if (!r || *cancel) return;
  // A 422 counts as taken; otherwise the same refused batch would stay at the front and be sent
  // again each time. Other failures, such as 500, leave the signals queued.
  bool taken = (r->status >= 200 && r->status <= 299) || r->status == 422;
  if (!taken) return;
  std::lock_guard g(mu_);
  // Matches by value, not position, since the cap may have dropped the oldest signals or a
  // switch-off cleared the queue during the send. One copy is erased per signal sent.
  for (const auto& s : batch.as_array()) {
    auto it = std::find(queue_.begin(), queue_.end(), s);
    if (it != queue_.end()) queue_.erase(it);
  }
  save_locked();
}

namespace {
std::mutex g_cell_mu;
std::shared_ptr<Analytics> g_cell;
}  // namespace

std::shared_ptr<Analytics> current() {
  std::lock_guard g(g_cell_mu);
  return g_cell;
}

std::shared_ptr<Analytics> analytics_init(rt::Runtime& runtime, store::Store& store, const fs::path& data_dir,
                                          AnalyticsOptions options) {
  if (text::trim(options.app_id).empty()) return nullptr;
  auto settings = store::store_get_settings(store);
  bool created = false;
  // The id is saved before it is used; going on after a failed save would make the next start look
  // like another new installation.
  if (settings.analytics_install.empty()) {
    settings.analytics_install = ids::uuid_v4();
    auto saved = store::store_update_settings(store, settings);
    if (!saved) return nullptr;
    settings = *saved;
    created = true;
  }
  auto a = std::make_shared<Analytics>(runtime, std::move(options), data_dir / "analytics-queue.json",
                                       settings.analytics_install, settings.share_usage_data, settings.onboarded);
  if (settings.share_usage_data) a->load_queue();
  {
    // The first recorder installed stays; a later call gets null.
    std::lock_guard g(g_cell_mu);
    if (g_cell) return nullptr;
    g_cell = a;
  }
  install_usage_signals(a);
  // With sharing off, this deletes a queue file left from an earlier run, and the first-launch
  // signal below is then dropped by record().
  a->set_enabled(settings.share_usage_data);
  if (created) a->record("app.firstLaunch", json::Value::object());
  return a;
}

// The timer is armed again after flush() returns, so sends do not pile up: with a 30 second
// interval and a 5 second send, the next starts about 35 seconds after the last. The closures keep
// the loop alive, while the runtime is held by plain pointer and must outlive it.
void start_send_task(rt::Runtime& runtime, std::shared_ptr<Analytics> analytics, rt::Duration every) {
  struct Loop : std::enable_shared_from_this<Loop> {
    rt::Runtime* runtime;
    std::shared_ptr<Analytics> a;
    rt::Duration every;
    void arm() {
      runtime->timers().after(every, [self = shared_from_this()] {
        self->runtime->spawn_blocking([self] {
          self->a->flush();
          self->arm();
        });
      });
    }
  };
  auto loop = std::make_shared<Loop>();
  loop->runtime = &runtime;
  loop->a = std::move(analytics);
  loop->every = every;
  loop->arm();
}

void flush_at_exit(rt::Runtime& runtime, rt::Duration cap) {
  auto a = current();
  if (!a) return;
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The task holds its own references to the recorder and the flag, so it may still be running
  // when this function returns.
  auto done = runtime.run_blocking<bool>([a, cancel]() -> Result<bool> {
    a->flush(cancel);
    return true;
  });
  if (done.wait_for(cap) != std::future_status::ready) {
    // An ingest that does not answer must not hold up quitting; the signals stay queued.
    *cancel = true;
    // Gives the cancelled send a moment to end, so a cap of 4 seconds means waiting about 5 at
    // most.
    done.wait_for(std::chrono::seconds(1));
  }
  a->save_queue();
}

}  // namespace qb::analytics
