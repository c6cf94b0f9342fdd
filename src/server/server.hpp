#pragma once
// The local HTTP and WebSocket server: overlay pages and their socket, card media, the local
// play API and the phone remote, bound on `overlayPort` (127.0.0.1, or every interface while
// the phone remote is on) and bound again whenever the port or the remote switch changes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "error/error.hpp"
#include "overlay/protocol.hpp"
#include "plays/port.hpp"
#include "runtime/clock.hpp"
#include "runtime/runtime.hpp"
#include "server/ports.hpp"
#include "server/widgets.hpp"

namespace qb {
class WidgetFeed;
}

namespace qb::server {

struct ServerDeps {
  std::shared_ptr<ServerServices> services;
  std::shared_ptr<plays::PlayPort> plays;  // every play, stop and pause, and the pages' word on a play
  std::shared_ptr<SettingsSource> settings;
  std::shared_ptr<OverlayBroadcast> broadcast;  // the sender the engine plays through
  std::shared_ptr<WidgetFeed> widgets;          // the tip session's widget data; none: always "{}"
};

// The places of one kind of long answer (server/places.hpp). An answer belongs to an owner: this
// machine's clients together, one LAN address, or one overlay page's socket.
struct PlaceLimits {
  std::size_t places = 1;
  std::size_t per_peer = 1;  // places one LAN address, or one overlay page, may hold
  std::size_t lan = 1;       // places the LAN as a whole may hold: the rest stay this machine's
  std::size_t waiting = 0;
  std::size_t per_peer_waiting = 0;  // answers of one LAN address or page waiting at once
  // Beyond `places`: a held-to-its-share owner's first place, kept for one that holds none, so
  // that however the others fill the places each page's first file goes at once.
  std::size_t firsts = 0;
};

// Limits on the connections of one instance, so idle or slow clients and floods of connections
// cannot pin descriptors. The clock and timers are injectable: tests move time by hand.
struct ConnectionLimits {
  // A new connection's request headers must arrive within `read`; a kept-alive connection's next
  // request headers within `idle`.
  rt::Duration read = std::chrono::seconds(30);
  rt::Duration idle = std::chrono::seconds(30);
  // Every write of an answer must end within `write`, but for a long answer in a place: that one
  // keeps going while it moves, and is cut once it moves nothing for `stall` or falls behind
  // `min_rate` bytes a second beyond a first `write` (a client reading a byte now and then). So
  // a phone on a slow link gets a long card list whole, and a client that stopped reading gives
  // its place up within seconds.
  rt::Duration write = std::chrono::seconds(30);
  rt::Duration stall = std::chrono::seconds(5);
  std::size_t min_rate = 16 * 1024;
  // The WebSocket accept after an upgrade request was read.
  rt::Duration handshake = std::chrono::seconds(10);
  // Open connections, HTTP and upgraded together. At the cap a newcomer takes the place of the
  // connection that has waited longest for a request (if it has waited `evict_idle` or more), so
  // no number of silent or reopening connections keeps the page, the API or the phone out, and
  // accepting goes on at once, so the queue of waiting connections stays short. A newcomer that
  // finds every connection busy with a request is closed; once that happens `cap_burst` times
  // within a second, each further time that second pauses accepting `cap_pause`.
  std::size_t max_connections = 1024;
  // Where the descriptor limit leaves room past every other cap, the cap grows toward
  // `grown_connections`: a desktop's raised limit holds thousands, and a program's silent or
  // reopening connections then each find a place instead of queueing in the kernel, where every
  // one that gives way comes back ahead of the API and the page. 0: it stays `max_connections`.
  std::size_t grown_connections = 8192;
  rt::Duration evict_idle{0};
  std::size_t cap_burst = 64;
  rt::Duration cap_pause = std::chrono::milliseconds(5);
  // A request body is read whole, and only then acted on, up to this size (none is used).
  std::size_t body_limit = 64 * 1024;
  // Places of the cap that only peers on this machine take: LAN peers share the rest.
  std::size_t loopback_reserve = 128;
  // The caps above are fitted to the descriptor limit at each bind (server/descriptors.hpp);
  // `own_files` is kept free of them for the application's own files and the sound server.
  std::size_t own_files = 128;
  // Places of long file answers (server/places.hpp), each kind apart so a flood of one never
  // turns another away: file answers, and the overlay pages' own media (a request carrying a
  // live play key), which wait behind nobody else's. Made answers of at least `large_body`
  // bytes go on without a place when their bytes are shared (the card list is made once for
  // every client), so a slow reader costs only its own connection; an owned one of that size
  // takes a place of `bodies`. Together with their waiting answers they stay well below the
  // cap, so overlay pages, upgrades and small API answers keep the rest of it.
  PlaceLimits media{.places = 64, .per_peer = 16, .lan = 32, .waiting = 96, .per_peer_waiting = 32};
  std::size_t large_body = 256 * 1024;
  PlaceLimits bodies{.places = 16, .per_peer = 8, .lan = 8, .waiting = 64, .per_peer_waiting = 32};
  // The overlay lane is counted per page (per socket): 64 pages of 4 places each, so pages
  // that other programs hold, with keys harvested from their own sockets, never take the
  // streaming app's page's places; the LAN gets half, and every page's first place is kept.
  PlaceLimits overlay_media{
      .places = 256, .per_peer = 4, .lan = 128, .waiting = 64, .per_peer_waiting = 8, .firsts = 64};
  // An answer that finds its kind full waits this long for a place before its first byte, then
  // is refused (503); it is never cut for want of one. A placed answer that has run past
  // `place_grace` is the first to go for a newcomer when every place is taken, the slowest first.
  rt::Duration place_wait = std::chrono::seconds(5);
  rt::Duration place_grace = std::chrono::seconds(5);
  // One answer writes at once, while its socket takes bytes, for at most this long before the
  // others get a turn.
  rt::Duration write_turn = std::chrono::milliseconds(5);
  const rt::Clock* clock = nullptr;  // none: the system clock
  rt::Timers* timers = nullptr;      // none: the runtime's timers; also times the accept back-off
};

// With every overlay place taken: a page just joined keeps its place `hello_grace` while it has
// not yet said hello, and `join_grace` once it has, so the streaming app's page that just loaded
// plays before any newcomer may take its place. A newcomer within `comeback` of a page being cut
// is taken for that page coming back: it joins at the bottom, without the first grace. Once
// `churn_limit` pages that were no comeback were cut for newcomers within a second, only
// comebacks give way for the rest of that second, and with none left a newcomer is refused.
struct PageStanding {
  rt::Duration hello_grace = std::chrono::seconds(1);
  rt::Duration join_grace = std::chrono::seconds(3);
  rt::Duration comeback = std::chrono::seconds(1);
  std::size_t churn_limit = 4;
};

struct ServerOptions {
  // How long requests in flight may run after a rebind started.
  std::chrono::milliseconds shutdown_grace{3000};
  // A rebind that finds its port still taken (the instance it replaces letting go of its last
  // sockets) tries again, the waits doubling from `first`, for `total` in all before it tells
  // the failure.
  struct RebindRetry {
    std::chrono::milliseconds first{50};
    std::chrono::milliseconds total{2000};
  } rebind_retry;
  // The same when the server stops: the application is quitting and should be gone in a second.
  std::chrono::milliseconds stop_grace{300};
  // Overlay pages one instance keeps at once; past it a page that has gone quiet gives way to a
  // newcomer (server/clients.hpp). Pages are cheap, and a streamer may have many browser sources.
  std::size_t max_overlay_clients = 64;
  // How the pages hold their places against newcomers at the limit.
  PageStanding page_standing;
  // Widget pages one instance admits at once.
  std::size_t max_widget_clients = 32;
  // The longest message an overlay or widget page may send; their replies are a few hundred bytes.
  std::size_t socket_message_bytes = 8 * 1024;
  // Monotonic time of the failed-token window (tests pass a manual clock).
  const rt::Clock* clock = &rt::SystemClock::instance();
  SocketKeepAlive widget_socket;
  // Overlay pages say little on their own; a browser answers pings by itself.
  SocketKeepAlive overlay_socket{std::chrono::seconds(150), std::chrono::seconds(300)};
  ConnectionLimits connections;
  // How long a play's media key opens the overlay pages' lane: a long video asks for ranges for
  // as long as it plays. After that its requests are served as anyone's.
  rt::Duration play_key_life = std::chrono::minutes(10);
};

// The server task. start() spawns it on the runtime; it then runs until stop() or destruction.
class OverlayServer {
 public:
  OverlayServer(rt::Runtime& runtime, ServerDeps deps, ServerOptions options = {});
  ~OverlayServer();
  OverlayServer(const OverlayServer&) = delete;
  OverlayServer& operator=(const OverlayServer&) = delete;

  void start();
  // Ends the task and its current instance (sockets included) and waits for them.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// "http://127.0.0.1:{port}/overlay", with "?w=1080&h=1920" for a portrait stage.
std::string overlay_url(bool portrait, std::uint16_t port);
// "http://{lan address}:{port}/remote?token={token}" with the token percent-encoded; none while
// the phone remote is off or without a LAN address (logged).
std::optional<std::string> phone_remote_url(const ServerConfig& settings, std::uint16_t port);
// Why the window has no remote link to show: "err.remote.noNetwork" while the remote is on and
// `link` is none (no LAN address), else none.
std::optional<std::string> phone_remote_problem(const ServerConfig& settings, const std::optional<std::string>& link);
// The server base for commands that hand out server addresses (widget links, remote link):
// "err.overlayNotReady" while the server has an error or has not listened yet.
Result<std::string> ready_server_base(const ServerStatusView& status);

}  // namespace qb::server
