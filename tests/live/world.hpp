#pragma once
// A tip session without a network: a real store in a temporary folder, a manual clock, a
// scripted engine, recorded events, and an open "session" whose queued frames the test reads.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "json/json.hpp"
#include "live/messages.hpp"
#include "live/player.hpp"
#include "live/service.hpp"
#include "status/event_sink.hpp"
#include "store/data/store.hpp"
#include "store/item/defaults.hpp"
#include "testing/eventually.hpp"
#include "testing/temp.hpp"
#include "widget_feed/widget_feed.hpp"

namespace qb::live::testing {

// Answers plays from `script` or with a success, and keeps what it was asked for the test to read.
// A play lasts until the test calls `end` or it is stopped by id. The methods lock `mu`; a test
// that reads the lists while other threads run must lock it too.
class FakeEngine final : public AlertEngine {
 public:
  struct Play {
    Item card;
    engine::PlaySource source;
    bool retried = false;
  };
  // What the next plays answer, in order; empty: "played" with a fresh play id.
  std::deque<engine::PlayResult> script;
  std::vector<Play> plays;
  std::set<std::string> playing;
  // Filled by the test; nothing in the engine adds to it.
  std::set<std::string> spoke;  // plays that started with their speech
  std::vector<std::optional<std::string>> stops;
  std::vector<engine::PlayLogEntry> log;
  std::mutex mu;

  engine::PlayResult request_play(Item card, engine::PlaySource source, bool retried) override {
    std::lock_guard g(mu);
    plays.push_back({std::move(card), std::move(source), retried});
    if (!script.empty()) {
      auto r = script.front();
      script.pop_front();
      // A scripted answer without a play id, such as a refusal, starts nothing.
      if (r.play_id) playing.insert(*r.play_id);
      return r;
    }
    // Numbered by requests, scripted ones included: after one scripted answer, the next play is
    // "play-2".
    std::string id = "play-" + std::to_string(plays.size());
    playing.insert(id);
    return {"played", "", id};
  }
  bool is_playing(const std::string& id) override {
    std::lock_guard g(mu);
    return playing.count(id) > 0;
  }
  bool take_play_answer(const std::string& id) override {
    std::lock_guard g(mu);
    // Erasing makes the answer a single-use one: true the first time, false after that.
    return spoke.erase(id) > 0;
  }
  void stop_live_plays(const std::optional<std::string>& id) override {
    std::lock_guard g(mu);
    stops.push_back(id);
    // Without an id the call is only recorded, and `playing` stays as it was.
    if (id) playing.erase(*id);
  }
  void record_log(engine::PlayLogEntry e) override {
    std::lock_guard g(mu);
    log.push_back(std::move(e));
  }
  Item text_alert(std::string_view style, std::string_view text, std::string_view, std::string_view,
                  const std::optional<Look>& look) override {
    Item i = default_item();
    // The id shows the chosen style and the name the text, so a test can recognise the alert in
    // `plays`. The two unnamed arguments are ignored.
    i.id = "trune-text-" + std::string(style);
    i.name = std::string(text);
    i.look = look;
    return i;
  }
  void end(const std::string& id) {
    std::lock_guard g(mu);
    playing.erase(id);
  }
};

struct LiveWorld {
  // Declared first and so destroyed last, after the store that keeps its files in it.
  qb::testing::TempDir dir{"qb-live"};
  rt::ManualClock clock;
  std::shared_ptr<store::Store> store = *store::store_open(dir.path() / "data");
  std::shared_ptr<status::CapturingEventSink> events = std::make_shared<status::CapturingEventSink>();
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<FixedCredentials> credentials = std::make_shared<FixedCredentials>();
  std::shared_ptr<qb::WidgetFeed> widgets = std::make_shared<qb::WidgetFeed>();
  std::vector<std::string> tip_urls;
  std::vector<std::pair<std::string, std::string>> signals;  // event, compact properties
  std::optional<std::string> required;
  int streams_ended = 0;
  std::shared_ptr<LiveService> live;
  std::optional<rt::QueueReceiver<std::string>> sent;

  explicit LiveWorld(bool with_account = true, const std::function<void(LivePorts&)>& adjust = {}) {
    credentials->base = "http://127.0.0.1:1";
    credentials->authorization = "Device d:k";
    if (with_account) credentials->account = "acct";
    LivePorts p;
    p.events = events;
    p.store = store;
    p.credentials = credentials;
    p.engine = engine;
    p.widgets = widgets;
    p.app_version = "0.4.1";
    p.send_tip_url = [this](const std::string& u) { tip_urls.push_back(u); };
    p.require_upgrade = [this](std::string_view m) { required = std::string(m); };
    p.required_version = [this] { return required; };
    p.analytics = [this](std::string_view e, json::Value v) { signals.emplace_back(e, json::to_compact(v)); };
    p.count_stream_end = [this] { ++streams_ended; };
    // Runs the work on the calling thread, so its effects are there when the call returns. Worlds
    // with a runtime may replace it.
    p.spawn = [](std::function<void()> f) { f(); };
    p.clock = &clock;
    p.timers = &clock;
    p.site_base = "https://tips.example";
    p.site_domain = "tips.example";
    // After the defaults and before the service is made, as the ports are moved into it.
    if (adjust) adjust(p);
    live = live_state_new(dir.path() / "data", std::move(p));
    std::lock_guard g(live->account_mu);
    // Marks the account as already in use, so that a test starts without a change of account.
    live->account_key = credentials->account;
  }

  // What an open session does: an outgoing channel the test reads.
  void open_session(bool plays = true) {
    // The channel and the flag are set under their own locks before the notice goes out, so
    // whoever it wakes finds both in place. Opening again replaces the receiver, and unread frames
    // of the earlier one are lost.
    auto [tx, rx] = rt::unbounded<std::string>();
    {
      std::lock_guard g(live->outgoing_mu);
      live->outgoing = std::move(tx);
    }
    sent.emplace(std::move(rx));
    {
      std::lock_guard g(live->connected_mu);
      live->connected = plays;
    }
    live->connection_changed.notify();
  }
  void close_session() {
    std::lock_guard g(live->outgoing_mu);
    live->outgoing.reset();
  }
  // Every frame queued so far.
  std::vector<std::string> frames() {
    // Takes the frames out, so a second call returns only newer ones. Without an opened session
    // the result is empty.
    std::vector<std::string> out;
    if (!sent) return out;
    for (;;) {
      auto r = sent->try_recv();
      if (!std::holds_alternative<std::string>(r)) return out;
      out.push_back(std::get<std::string>(r));
    }
  }
  void server(std::string_view frame, bool plays = true) {
    auto m = read_server_message(frame);
    // A frame that can't be read fails the test, but the assertion leaves only this helper; the
    // test itself goes on.
    ASSERT_TRUE(m) << frame << ": " << m.error().text();
    handle_server_message(*live, std::move(*m), plays);
  }
  Item save_card(std::string id) {
    Item i = default_item();
    i.id = std::move(id);
    i.name = "Card " + i.id;
    // Returns the card as the store gave it back, which is the form to compare with.
    return *store::store_save_item(*store, i);
  }
  void set_tts(bool on) {
    // Starts from the stored settings, so only the one switch changes.
    Settings s = store::store_get_settings(*store);
    s.tips.trune_tts = on;
    ASSERT_TRUE(store::store_update_settings(*store, s));
  }
};

using ::qb::testing::eventually;

// `tip_json` is inserted as it is and must be valid JSON: alert(7, "{}") gives
// {"t":"alert","seq":7,"tip":{}}.
inline std::string alert(std::uint64_t seq, std::string tip_json) {
  return R"({"t":"alert","seq":)" + std::to_string(seq) + R"(,"tip":)" + tip_json + "}";
}

}  // namespace qb::live::testing
