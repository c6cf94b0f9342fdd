#pragma once
// The widget routes of one server instance: "/widget/data" and the "/widget/ws" socket.
// Internal; heavy (Asio).

#include <memory>

#include "server/context.hpp"
#include "server/routes.hpp"
#include "server/widgets.hpp"
#include "widget_feed/widget_feed.hpp"

namespace qb::server {

struct OverlaySocketStream;

// The instance's widget feed, or an idle one holding "{}" when the application gave none.
WidgetFeed& widget_feed(ServerContext& ctx);

// GET "/widget/data": the current widget JSON, unchanged.
Reply widget_data(ServerContext& ctx, std::string_view method);
// GET "/widget/ws": the refusals before the upgrade, or a reply that runs the widget socket.
Reply widget_ws_upgrade(const std::shared_ptr<ServerContext>& ctx, const Request& request);
// The place a page holds while its socket runs (none: a socket that holds no place).
class WidgetPlace;
asio::awaitable<void> run_widget_socket(std::shared_ptr<ServerContext> ctx, std::unique_ptr<OverlaySocketStream> ws,
                                        std::shared_ptr<WidgetPlace> place = nullptr);

}  // namespace qb::server
