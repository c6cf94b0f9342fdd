#pragma once
// The routes of the server: what the router runs for each request, and the handlers it hands
// them to. Internal; heavy (Asio).

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "server/exchange.hpp"

namespace qb::server {

struct ServerContext;

// The answer of every request that needs no waiting (the access rules, pages, media, sockets and
// the API's quick calls), made on the network thread without a coroutine; none for an API call
// that waits, which route_request then answers.
std::optional<Reply> route_at_once(const std::shared_ptr<ServerContext>& ctx, const Request& request);
boost::asio::awaitable<Reply> route_request(std::shared_ptr<ServerContext> ctx, const Request& request);

// What every WebSocket upgrade of the server refuses, in order: another method (405), a request
// that is no opening handshake (426), an Origin of another site (403). None: go on.
std::optional<Reply> refuse_websocket_upgrade(const ServerContext& ctx, const Request& request);

// The card media tree and the pack media tree; `rest` is the raw path after the mount point.
Reply serve_file_tree(const std::filesystem::path& root, std::string_view rest, const RequestFacts& request);

// The local play API; `path` is one of the /api routes. The pause state and a card list already
// made are answered at once (none for the others), the rest by handle_api.
std::optional<Reply> answer_api_at_once(ServerContext& ctx, const Request& request);
boost::asio::awaitable<Reply> handle_api(std::shared_ptr<ServerContext> ctx, const Request& request);

}  // namespace qb::server
