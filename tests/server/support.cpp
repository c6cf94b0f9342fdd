/*
 * Backs the server tests with in-memory fakes, a harness that wires them to a real OverlayServer,
 * and HTTP and WebSocket clients that fail within a limit instead of hanging. The server writes
 * its state into FakeServices through the status setters, and the harness waits on that state to
 * learn the bound port. FakePlays looks cards up in the same FakeServices and sends each accepted
 * play into the broadcast the server was given. Fakes change their records under a lock and then
 * notify, which wakes the waits. Time limits pass through the test time scale.
 */
#include "support.hpp"

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "settings_copies/settings_copies.hpp"
#include "testing/ports.hpp"
#include "testing/time_scale.hpp"
#include "text/text.hpp"

namespace qb::server::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

// Works on a copied list, so the lock is not held during the search. An id match anywhere beats a
// name match, hence two passes. `name_key` must already be lower case, as only the card's name is
// lowered here.
std::optional<Item> FakePlays::find_card(std::string_view id, std::string_view name_key) {
  const std::vector<LibraryCard> cards = library_->cards_now();
  auto found = std::find_if(cards.begin(), cards.end(), [&](const LibraryCard& c) { return c.id == id; });
  if (found == cards.end())
    found = std::find_if(cards.begin(), cards.end(),
                         [&](const LibraryCard& c) { return text::to_lower(c.name) == name_key; });
  if (found == cards.end()) return std::nullopt;
  Item item;
  item.id = found->id;
  item.name = found->name;
  item.emoji = found->emoji;
  item.color = found->color;
  item.tags = found->tags;
  // An empty sound or visual is enough: it only tells the caller that the card has one.
  if (found->has_sound) item.sound.emplace();
  if (found->has_visual) item.visual.emplace();
  return item;
}

// The card as it was found, whatever happened to the library since.
Result<std::string> FakePlays::play(const std::string& id, const std::string& name, plays::ApiPlaySource source) {
  // Runs before any lock is taken, so a test can block in here and still call the recording
  // accessors.
  if (on_play) on_play();
  std::string play_id = locked([&] { return "p" + std::to_string(++next_play_); });
  // Recorded before the broadcast, so a test that has received the play message already finds the
  // play in `plays()`. Any outcome other than "played" is recorded and returned too, but sends
  // nothing.
  record([&] { plays_.push_back({id, source}); });
  if (outcome == "played") {
    OverlayPlay p;
    p.play_id = play_id;
    p.item_id = id;
    p.item_name = name;
    OverlayVisual visual;
    visual.kind = "image";
    visual.url = "http://127.0.0.1:7840/media/" + picture;
    p.visual = visual;
    (void)broadcast_->send(OverlayMessage{p});
  }
  return outcome;
}

// Not random: the first card in library order that has a sound or a visual, and the tag if one is
// given, is played, so tests can predict it. Tags compare exactly, including case.
Result<std::string> FakePlays::play_random(const std::optional<std::string>& tag, plays::ApiPlaySource source) {
  std::vector<LibraryCard> candidates;
  {
    // The scope must end before `play`, which locks the same non-recursive mutex again.
    std::lock_guard g(mu_);
    // Noted before the filtering, so the tag is visible even when nothing matches.
    random_tag_ = tag;
    for (auto& c : library_->cards_now()) {
      if (!c.has_sound && !c.has_visual) continue;
      if (tag && std::none_of(c.tags.begin(), c.tags.end(), [&](auto& t) { return t == *tag; })) continue;
      candidates.push_back(c);
    }
  }
  if (candidates.empty()) return fail("no matching items");
  return play(candidates.front().id, candidates.front().name, source);
}

void FakeServices::status_set_server_started(const std::string& overlay, const std::optional<std::string>& remote,
                                             std::uint16_t port) {
  record([&] {
    status_.view.overlay_url = overlay;
    status_.view.remote_url = remote;
    status_.view.server_base = "http://127.0.0.1:" + std::to_string(port);
    status_.view.server_error.reset();
    status_.port = port;
    ++status_.changes;
  });
}
// `server_base` and `port` keep their earlier values, so after a failed rebind a non-zero port
// alone does not show that the server is listening.
void FakeServices::status_set_server_error(const std::string& message) {
  record([&] {
    status_.view.overlay_url.clear();
    status_.view.remote_url.reset();
    status_.remote_error.reset();
    status_.view.server_error = message;
    ++status_.changes;
  });
}
void FakeServices::status_clear_overlay_url() {
  record([&] {
    status_.view.overlay_url.clear();
    ++status_.changes;
  });
}
void FakeServices::status_set_overlay_url(const std::string& url) {
  record([&] {
    status_.view.overlay_url = url;
    ++status_.changes;
  });
}
void FakeServices::status_set_remote_url(const std::optional<std::string>& url) {
  record([&] {
    status_.view.remote_url = url;
    ++status_.changes;
  });
}
void FakeServices::status_set_remote_error(const std::optional<std::string>& error) {
  record([&] {
    // Leaves only the lambda: a repeated value does not count as a change, though waiters are
    // still notified.
    if (status_.remote_error == error) return;
    status_.remote_error = error;
    ++status_.changes;
  });
}
// Updates the client count and audio summary without raising `changes`.
void FakeServices::status_set_overlay_clients(const std::vector<std::string>& states) {
  record([&] {
    status_.clients = states.size();
    status_.audio = summarize_overlay_audio(states);
  });
}

// `pred` runs with the mutex held, so it must use the status it is passed; calling `status()`
// inside it would deadlock.
bool FakeServices::wait_status(const std::function<bool(const Status&)>& pred, qb::testing::Limit limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, qb::testing::scaled(limit), [&] { return pred(status_); });
}

// Unlike `wait_status`, calls `pred` without the lock, so it may use the locking accessors. It
// also wakes every 20 ms, because a condition may depend on state that never notifies this object,
// such as a widget socket count.
bool FakeRecords::wait_for(const std::function<bool()>& pred, qb::testing::Limit limit) {
  auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(limit);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 20ms);
  }
  // One last look, for a condition that came true during the final sleep or a limit of zero.
  return pred();
}

std::string media_key(WsClient& page) {
  while (auto m = page.read()) {
    // A prefix test, so "type" must be the first field of the message. Other messages are skipped,
    // and each further read gets a fresh limit.
    if (m->rfind(R"({"type":"play")", 0) != 0) continue;
    const std::string mark = R"("mediaKey":")";
    const std::size_t at = m->find(mark);
    if (at == std::string::npos) return {};
    // The value runs from behind the mark to the next quote: `"mediaKey":"abc"` gives `abc`.
    const std::size_t from = at + mark.size();
    return m->substr(from, m->find('"', from) - from);
  }
  return {};
}

std::uint16_t free_port() { return qb::testing::held_port(true); }

// The caller owns the returned descriptor and must close it; the failure paths close it here.
int connect_held(std::uint16_t port, int receive_buffer, const char* server, const char* source) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connecting, since TCP settles its window scaling during the handshake.
  if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (source) {
    ::inet_pton(AF_INET, source, &a.sin_addr);
    // The port is still 0 here, so the system picks the source port. The same struct is then
    // refilled with the server's address.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return -1;
    }
  }
  if (server) ::inet_pton(AF_INET, server, &a.sin_addr);
  else a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Keeps pointers to `clock`, so it must outlive the server built with these options.
ServerOptions options_on(rt::ManualClock& clock) {
  ServerOptions options;
  options.connections.clock = &clock;
  options.connections.timers = &clock;
  return options;
}

ServerConfig Harness::default_config() {
  ServerConfig c = settings_copies::fresh_server_config();
  // Port 0 lets the system choose; the port actually bound is read back through `port()`.
  c.overlay_port = 0;
  c.remote_token = "Tok3nTok3nTok3nTok3nTok3";
  return c;
}

// Builds everything but does not start the server, so a test can still adjust the fakes. The
// config is sent before the server is created, so the server's settings source already holds it.
Harness::Harness(ServerConfig config, ServerOptions options) {
  broadcast = std::make_shared<OverlayBroadcast>(make_overlay_broadcast());
  services = std::make_shared<FakeServices>();
  plays = std::make_shared<FakePlays>(broadcast, services);
  services->media = dir / "media";
  std::filesystem::create_directories(services->media);
  settings_tx.send(config);
  ServerDeps deps;
  deps.services = services;
  deps.plays = plays;
  deps.broadcast = broadcast;
  deps.settings =
      std::make_shared<WatchSettingsSource<ServerConfig>>(settings_tx, [](const ServerConfig& c) { return c; });
  server = std::make_unique<OverlayServer>(runtime, deps, options);
}

// The server was built on `runtime`, so it is stopped and destroyed while the runtime still works.
Harness::~Harness() {
  server->stop();
  server.reset();
  runtime.shutdown();
}

std::uint16_t Harness::start() {
  server->start();
  // An error ends the wait as well, so a first start that fails returns 0 rather than a port.
  services->wait_status([](const FakeServices::Status& s) { return s.port != 0 || s.view.server_error; });
  return port();
}

// Connecting and writing throw on failure; a failed read returns a result with status 0.
HttpResult http_call(std::uint16_t port, const HttpCall& call) {
  asio::io_context io;
  tcp::socket socket(io);
  if (!call.source_address.empty()) {
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(call.source_address), 0));
  }
  socket.connect(tcp::endpoint(asio::ip::make_address(call.server_address), port));
  http::request<http::empty_body> req;
  req.method_string(call.method);
  req.target(call.target);
  req.version(11);
  bool has_host = false;
  for (auto& [k, v] : call.headers) {
    // `insert` keeps repeated names, so a test can send the same header twice.
    req.insert(k, v);
    if (beast::iequals(k, "host")) has_host = true;
  }
  if (!has_host && !call.no_host) req.set(http::field::host, call.server_address + ":" + std::to_string(port));
  req.keep_alive(false);
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Raises the limit to 4 GiB, as Beast's default would reject large media bodies.
  parser.body_limit(1ull << 32);
  // A HEAD answer may announce a length without sending a body, which the parser would otherwise
  // wait for.
  if (call.method == "HEAD") parser.skip(true);
  // Read asynchronously so a server that stops sending fails the call instead of hanging it; the
  // limit is on silence, not on the whole answer, which for a large file depends on the load.
  beast::error_code ec;
  bool done = false, progressed = false;
  std::function<void()> read_more = [&] {
    http::async_read_some(socket, buffer, parser, [&](beast::error_code e, std::size_t) {
      if (e || parser.is_done()) {
        ec = e;
        done = true;
        return;
      }
      progressed = true;
      read_more();
    });
  };
  read_more();
  while (!done) {
    progressed = false;
    // Each window must bring some data. With 10 s windows, a server silent from the start fails at
    // 10 s; one whose last bytes came at 9 s passes the first window and fails at 20 s.
    io.run_for(qb::testing::scaled(10s));
    if (!done && !progressed) {
      // The pending handler refers to locals of this function, so it is aborted and run to
      // completion before they go away. The time-out is stored afterwards because that handler
      // overwrites `ec`.
      socket.close();
      io.restart();
      io.run();
      ec = asio::error::timed_out;
      break;
    }
  }
  HttpResult out;
  if ((ec && ec != http::error::end_of_stream) || !parser.is_header_done()) return out;
  auto& res = parser.get();
  out.status = res.result_int();
  for (auto& f : res) {
    std::string name(f.name_string());
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    // Of repeated headers, the last value stays.
    out.headers[name] = std::string(f.value());
  }
  out.body = res.body();
  return out;
}

HttpResult get(std::uint16_t port, const std::string& target,
               std::vector<std::pair<std::string, std::string>> headers) {
  HttpCall c;
  c.target = target;
  c.headers = std::move(headers);
  return http_call(port, c);
}

WsClient::WsClient(std::uint16_t port, std::vector<std::pair<std::string, std::string>> headers, std::string target,
                   int receive_buffer) {
  auto& sock = ws_.next_layer();
  // The option needs an open socket, so it is opened by hand instead of by `connect`.
  if (receive_buffer > 0) {
    sock.open(tcp::v4());
    sock.set_option(asio::socket_base::receive_buffer_size(receive_buffer));
  }
  sock.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
    for (auto& [k, v] : headers) req.set(k, v);
  }));
  websocket::response_type res;
  beast::error_code ec;
  ws_.handshake(res, "127.0.0.1:" + std::to_string(port), target, ec);
  // A refusal does not throw: `ok()` stays false and the server's answer is kept for the test.
  if (ec) {
    refused_status = res.result_int();
    refused_body = res.body();
    return;
  }
  ok_ = true;
}

// Counts raw bytes waiting in the kernel, frame headers included, but not what Beast has already
// taken in; 0 if the query fails.
std::size_t WsClient::unread() {
  int n = 0;
  if (::ioctl(ws_.next_layer().native_handle(), FIONREAD, &n) != 0) return 0;
  return static_cast<std::size_t>(n);
}

std::optional<std::string> WsClient::read(qb::testing::Limit limit) {
  // Asynchronous under the hood so the limit holds; a time-out leaves the socket unusable.
  auto deadline = std::chrono::steady_clock::now() + qb::testing::scaled(limit);
  for (;;) {
    beast::flat_buffer buffer;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      last_error = ec;
      done = true;
    });
    // A context that ran out of work stays stopped, and without the restart the next run would
    // return at once.
    io_.restart();
    io_.run_until(deadline);
    if (!done) {
      beast::error_code ignored;
      // The handler writes to `buffer` and `done`, so it must finish before they leave scope; only
      // then is its abort error replaced by the time-out.
      ws_.next_layer().cancel(ignored);
      io_.restart();
      io_.run();
      last_error = asio::error::timed_out;
      return std::nullopt;
    }
    if (last_error) return std::nullopt;
    // Binary messages are dropped and the loop reads on against the same deadline.
    if (ws_.got_text()) return beast::buffers_to_string(buffer.data());
  }
}

void WsClient::send(const std::string& text) {
  // The text or binary mode sticks to the stream, so both senders set it each time.
  ws_.text(true);
  ws_.write(asio::buffer(text));
}

void WsClient::send_binary(const std::string& bytes) {
  ws_.binary(true);
  ws_.write(asio::buffer(bytes));
}

}  // namespace qb::server::testing
