#pragma once
// A real server over loopback with fake neighbours, and small Beast clients to talk to it.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plays/port.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "server/ports.hpp"
#include "server/server.hpp"
#include "server/settings_view.hpp"
#include "testing/temp.hpp"
#include "testing/time_scale.hpp"

namespace qb::server::testing {

using namespace std::chrono_literals;

// What a fake records, behind one lock, and the waits for it.
class FakeRecords {
 public:
  // Waits (real time, bounded) until `pred` holds.
  bool wait_for(const std::function<bool()>& pred, qb::testing::Limit limit = 5s);

 protected:
  template <class F>
  auto locked(F f) -> decltype(f()) {
    std::lock_guard g(mu_);
    return f();
  }
  template <class F>
  void record(F f) {
    {
      std::lock_guard g(mu_);
      f();
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
};

// The store, status hub, tip session and usage signals of the server.
class FakeServices final : public ServerServices, public FakeRecords {
 public:
  std::vector<LibraryCard> cards;
  std::optional<std::uint64_t> version;  // the library's version; none: unknown
  std::filesystem::path media;
  std::optional<std::filesystem::path> packs;
  std::function<void()> on_library;  // runs inside each library copy
  std::string tip = "";

  // The cards as they are now, without counting as a library copy.
  std::vector<LibraryCard> cards_now() {
    return locked([&] { return cards; });
  }
  std::vector<std::string> events() {
    return locked([&] { return events_; });
  }

  struct Status {
    ServerStatusView view;
    std::size_t clients = 0;
    std::optional<std::string> audio;
    std::optional<std::string> remote_error;
    std::uint16_t port = 0;
    int changes = 0;
  };
  Status status() {
    return locked([&] { return status_; });
  }
  // Waits (real time, bounded) until `pred` holds for the status.
  bool wait_status(const std::function<bool(const Status&)>& pred, qb::testing::Limit limit = 5s);

  // ServerServices
  std::vector<LibraryCard> library() override {
    if (on_library) on_library();
    return locked([&] { return cards; });
  }
  std::optional<std::uint64_t> library_version() override {
    return locked([&] { return version; });
  }
  std::filesystem::path media_dir() override { return media; }
  Result<std::filesystem::path> packs_dir() override {
    if (packs) return *packs;
    return fail("no resource folder");
  }
  void status_set_server_started(const std::string& overlay, const std::optional<std::string>& remote,
                                 std::uint16_t port) override;
  void status_set_server_error(const std::string& message) override;
  void status_clear_overlay_url() override;
  void status_set_overlay_url(const std::string& url) override;
  void status_set_remote_url(const std::optional<std::string>& url) override;
  void status_set_remote_error(const std::optional<std::string>& error) override;
  void status_set_overlay_clients(const std::vector<std::string>& states) override;
  ServerStatusView status_snapshot() override {
    return locked([&] { return status_.view; });
  }
  std::string tip_url() override {
    return locked([&] { return tip; });
  }
  void analytics_record(std::string_view event, std::string_view props) override {
    record([&] { events_.push_back(std::string(event) + " " + std::string(props)); });
  }

 private:
  std::vector<std::string> events_;
  Status status_;
};

// The play control: plays find their cards in the fake library and broadcast an overlay play
// with a fresh id, as the engine does; no play is done at once.
class FakePlays final : public plays::PlayPort, public FakeRecords {
 public:
  FakePlays(std::shared_ptr<OverlayBroadcast> broadcast, std::shared_ptr<FakeServices> library)
      : broadcast_(std::move(broadcast)), library_(std::move(library)) {}

  std::string outcome = "played";
  std::function<void()> on_play;    // runs inside a play (tests block here)
  std::string picture = "pic.gif";  // the media file each play's picture names

  // Recorded calls.
  struct Play {
    std::string id;
    plays::ApiPlaySource source;
  };
  std::vector<Play> plays() {
    return locked([&] { return plays_; });
  }
  std::vector<std::string> ended() {
    return locked([&] { return ended_; });
  }
  std::vector<std::string> waiter_answers() {
    return locked([&] { return answers_; });
  }
  int stops() {
    return locked([&] { return stops_; });
  }
  std::optional<std::string> random_tag() {
    return locked([&] { return random_tag_; });
  }

  // PlayPort
  std::optional<Item> find_card(std::string_view id, std::string_view name_key) override;
  Result<std::string> play_card(Item card, plays::ApiPlaySource source) override {
    return play(card.id, card.name, source);
  }
  std::optional<plays::PlayNow> play_card_now(Item& /*card*/, plays::ApiPlaySource /*source*/) override {
    return std::nullopt;
  }
  Result<std::string> play_random(const std::optional<std::string>& tag, plays::ApiPlaySource source) override;
  void stop_all() override {
    locked([&] { return ++stops_; });
  }
  void set_paused(bool p) override { paused_ = p; }
  bool paused() override { return paused_; }
  void play_ended(const std::string& id) override {
    record([&] { ended_.push_back(id); });
  }
  void answer_play_waiter(const std::string& id, const std::string& audio, bool obs) override {
    record([&] { answers_.push_back(id + ":" + audio + ":" + (obs ? "obs" : "browser")); });
  }

 private:
  Result<std::string> play(const std::string& id, const std::string& name, plays::ApiPlaySource source);

  std::shared_ptr<OverlayBroadcast> broadcast_;
  std::shared_ptr<FakeServices> library_;
  std::vector<Play> plays_;
  std::vector<std::string> ended_, answers_;
  std::optional<std::string> random_tag_;
  int stops_ = 0;
  int next_play_ = 0;
  std::atomic<bool> paused_{false};
};

// A port for the server, free on every address and held for the rest of the process
// (testing/ports.hpp), so nothing else binds it before the server does, on 127.0.0.1 or 0.0.0.0.
std::uint16_t free_port();

// A blocking connection to `server`:`port` (from `source` when given) that sends nothing,
// close-on-exec, with a receive buffer of `receive_buffer` bytes when not 0; -1 when it failed.
// Loopback by default; only async-signal-safe calls then, as a forked child uses it too.
int connect_held(std::uint16_t port, int receive_buffer = 0, const char* server = nullptr,
                 const char* source = nullptr);

// Server options whose connections' clock and timers are `clock`, which only the test moves.
ServerOptions options_on(rt::ManualClock& clock);

// The server with its fakes; settings are changed through `save`.
class Harness {
 public:
  explicit Harness(ServerConfig config = default_config(), ServerOptions options = {});
  ~Harness();

  static ServerConfig default_config();
  void save(const ServerConfig& config) { settings_tx.send(config); }
  ServerConfig config() const { return settings_tx.borrow(); }
  // Starts the server and waits until it listens; the bound port.
  std::uint16_t start();
  std::uint16_t port() { return services->status().port; }

  rt::Runtime runtime{4, 8};
  qb::testing::TempDir dir;
  std::shared_ptr<OverlayBroadcast> broadcast;
  std::shared_ptr<FakeServices> services;
  std::shared_ptr<FakePlays> plays;
  rt::WatchSender<ServerConfig> settings_tx{default_config()};
  std::unique_ptr<OverlayServer> server;
};

struct HttpResult {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.count(name) > 0; }
};

struct HttpCall {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers{};  // Host is added unless given
  bool no_host = false;
  std::string source_address{};  // bind the client to this address first
  std::string server_address = "127.0.0.1";
};

HttpResult http_call(std::uint16_t port, const HttpCall& call);
HttpResult get(std::uint16_t port, const std::string& target,
               std::vector<std::pair<std::string, std::string>> headers = {});

class WsClient;
// The media key of the next play `page` receives; empty when none comes.
std::string media_key(WsClient& page);

// A synchronous overlay page client with a receive limit.
class WsClient {
 public:
  // A `receive_buffer` above 0 fixes the socket's receive buffer at that size before it connects,
  // so the kernel does not grow it.
  WsClient(std::uint16_t port, std::vector<std::pair<std::string, std::string>> headers = {},
           std::string target = "/ws", int receive_buffer = 0);
  // The next text frame; none on a time-out or when the connection ended.
  std::optional<std::string> read(qb::testing::Limit limit = 3s);
  void send(const std::string& text);
  void send_binary(const std::string& bytes);
  // Bytes the server has sent that this page has not read yet.
  std::size_t unread();
  // The error of the last failed read.
  boost::system::error_code last_error;
  bool ok() const { return ok_; }
  unsigned refused_status = 0;  // the HTTP status of a refused upgrade
  std::string refused_body;

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{io_};
  bool ok_ = false;
};

}  // namespace qb::server::testing
