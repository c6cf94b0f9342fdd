#pragma once
// The tip widgets' side of the local server: the page sockets' timings and the three widget page
// addresses. The widget data itself comes from the tip session (widget_feed/).

#include <string>
#include <string_view>

#include "error/error.hpp"
#include "runtime/clock.hpp"
#include "server/ports.hpp"

namespace qb::server {

// A page socket's keep-alive: a ping every `ping_period`, the first at once, and the page
// dropped at the first tick more than `silence_limit` after its last frame (pongs included).
// Tests pass a manual clock as `timers` (it must also be the server's clock).
struct SocketKeepAlive {
  rt::Duration ping_period = std::chrono::seconds(30);
  rt::Duration silence_limit = std::chrono::seconds(75);
  rt::Timers* timers = nullptr;  // none: the runtime's timers
  // A frame the page does not take within this long ends the socket, whenever the next ping is
  // due; the silence limit holds while a write waits too.
  rt::Duration write_limit = std::chrono::seconds(30);
  // With every place taken, a page asked whether it is still there that does not answer within
  // this long gives way to a new one.
  rt::Duration give_way_answer = std::chrono::seconds(3);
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
