#pragma once
// The routes of the server: what the router runs for each request, and the handlers it hands
// them to. Internal; heavy (Asio).

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "server/exchange.hpp"

namespace qb::server {

struct ServerContext;

// The coroutine of a local API call that waits for the blocking pool, off the network thread.
using WaitingHandler = boost::asio::awaitable<Reply> (*)(std::shared_ptr<ServerContext> ctx, const Request& request);

// What the network thread makes of a request: the answer of every request that needs no waiting
// (the access rules, pages, media, sockets and the API's quick calls), made without a coroutine;
// or, for an API call that waits, its route's handler, which route_request then runs.
using Routed = std::variant<Reply, WaitingHandler>;
Routed route_at_once(const std::shared_ptr<ServerContext>& ctx, const Request& request);
boost::asio::awaitable<Reply> route_request(std::shared_ptr<ServerContext> ctx, const Request& request,
                                            WaitingHandler handler);

// What every WebSocket upgrade of the server refuses, in order: another method (405), a request
// that is no opening handshake (426), an Origin of another site (403). None: go on.
std::optional<Reply> refuse_websocket_upgrade(const ServerContext& ctx, const Request& request);

// The card media tree and the pack media tree; `rest` is the raw path after the mount point.
Reply serve_file_tree(const std::filesystem::path& root, std::string_view rest, const RequestFacts& request);

// One route of the local play API: the path, the methods it takes and its handlers. The router
// runs `at_once` on the network thread, and `wait` when there is none or it gives no answer; a
// row without `wait` answers every call at once.
struct ApiRoute {
  std::string_view path;  // exact, or with `segment` the prefix of one more path segment
  bool segment = false;
  std::string_view methods;  // as a 405 lists them in "allow"
  std::optional<Reply> (*at_once)(ServerContext& ctx, const Request& request) = nullptr;
  WaitingHandler wait = nullptr;
};

// The API route a path names, if any.
const ApiRoute* find_api_route(std::string_view path);

}  // namespace qb::server
