#pragma once
// A request as the router sees it and the answer a handler gives. Internal; heavy (Asio).

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/access.hpp"
#include "server/clients.hpp"

namespace qb::server {

// The request as the router sees it.
struct Request {
  RequestFacts facts;
  // Whether the request is a valid WebSocket opening handshake.
  bool websocket_handshake = false;
};

// An open file being answered, shared so the answer can be moved around.
struct FileSlice {
  std::shared_ptr<int> fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct OverlaySocketStream;
// Runs a socket other than the overlay's on the upgraded connection.
using SocketTask = std::function<boost::asio::awaitable<void>(std::unique_ptr<OverlaySocketStream>)>;

// What a handler answers. A reply with `upgrade` set hands the connection to the overlay socket,
// one with `socket_task` set to that task.
struct Reply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string_view static_body;            // compiled-in or shared bytes, answered without copying
  std::shared_ptr<const void> body_owner;  // keeps shared bytes of `static_body` alive
  std::optional<FileSlice> file;
  std::unique_ptr<OverlayClientRegistration> upgrade;
  SocketTask socket_task;

  Reply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  std::uint64_t body_size() const {
    return file ? file->length : (static_body.data() ? static_body.size() : body.size());
  }
};

Reply json_reply(unsigned status, std::string body);
// A plain-text answer (UTF-8).
Reply text_reply(unsigned status, std::string body);
// {"error": message} with content-type application/json.
Reply json_error(unsigned status, std::string_view message);

}  // namespace qb::server
