#pragma once
// The tip widgets' side of the local server: the widget data the tip session keeps (and this
// server only reads), the widget socket's timings, and the three widget page addresses.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "runtime/channels.hpp"
#include "runtime/clock.hpp"
#include "server/ports.hpp"

namespace qb::server {

using WidgetBytes = std::shared_ptr<const std::string>;

// The current widget JSON as bytes, the count of open widget sockets and the refresher's
// wake-up. Owned by the tip session; the server subscribes, counts its sockets and wakes.
class WidgetFeed {
 public:
  WidgetFeed() : data_(std::make_shared<const std::string>("{}")) {}

  // The tip session's side: replaces the data when it differs from the current bytes.
  void publish(std::string bytes);
  // The refresher waits here; one wake-up is kept while nobody waits.
  rt::Notify& refresh_wakeup() { return wakeup_; }
  std::size_t socket_count() const { return sockets_.load(); }

  // The server's side. A subscription counts the current version as seen.
  rt::WatchReceiver<WidgetBytes> subscribe() const { return data_.subscribe(); }
  WidgetBytes current() const { return data_.borrow(); }
  // Counts one socket in; the first of all wakes the refresher.
  void socket_opened();
  void socket_closed() { sockets_.fetch_sub(1); }
  // Every frame a widget page sends (pongs included) counts here once the socket has noted it,
  // so a test on a manual clock can move time only after the server has seen what came.
  void frame_heard() { frames_.fetch_add(1); }
  std::size_t frames_heard() const { return frames_.load(); }

 private:
  rt::WatchSender<WidgetBytes> data_;
  std::atomic<std::size_t> sockets_{0};
  std::atomic<std::size_t> frames_{0};
  rt::Notify wakeup_;
};

// A page socket's keep-alive: a ping every `ping_period`, the first at once, and the page
// dropped at the first tick more than `silence_limit` after its last frame (pongs included).
// Tests pass a manual clock as `timers` (it must also be the server's clock).
struct SocketKeepAlive {
  rt::Duration ping_period = std::chrono::seconds(30);
  rt::Duration silence_limit = std::chrono::seconds(75);
  rt::Timers* timers = nullptr;  // none: the runtime's timers
  // A frame the page does not take within this long ends the socket; checked at the ticks, which
  // go on while a write waits, as does the silence limit.
  rt::Duration write_limit = std::chrono::seconds(30);
};

struct WidgetUrls {
  std::string goal;
  std::string top;
  std::string recent;
};

// The widget page addresses under the server base, which must be "http://127.0.0.1:{port}"
// (any other base, or none: "err.overlayNotReady").
Result<WidgetUrls> live_widgets_urls_body(std::string_view server_base);
// The same for the server as the status shows it; "err.overlayNotReady" also while it has an
// error, so no address of a server that stopped listening is handed out.
Result<WidgetUrls> live_widgets_urls_of(const ServerStatusView& status);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qb::server
