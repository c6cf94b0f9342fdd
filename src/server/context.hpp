#pragma once
// One bound server instance as its router, handlers and sockets share it, and the internal
// answer type of the handlers. Heavy (Asio): included only by the server's own .cpp files.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/channels.hpp"
#include "runtime/line_limit.hpp"
#include "runtime/runtime.hpp"
#include "server/access.hpp"
#include "server/frame_first.hpp"
#include "server/server.hpp"

namespace qb::server {

namespace asio = boost::asio;

// A wake-up for one coroutine: notify() from any thread, wait() on the waiter's executor. A
// notify before the wait is kept, several count as one.
class Signal : public std::enable_shared_from_this<Signal> {
 public:
  explicit Signal(asio::any_io_executor ex) : ex_(ex), timer_(ex, asio::steady_timer::time_point::max()) {}
  void notify();
  asio::awaitable<void> wait();
  asio::any_io_executor executor() { return ex_; }
  // On the executor: the waiter waits and no wake-up is pending for it.
  bool idle() const { return waiting_ && !pending_; }
  rt::Waker waker() {
    return [w = weak_from_this()] {
      if (auto s = w.lock()) s->notify();
    };
  }

 private:
  asio::any_io_executor ex_;
  std::atomic<bool> queued_{false};  // a wake-up is already on its way
  asio::steady_timer timer_;
  // Touched only on `ex_`.
  bool pending_ = false;
  bool waiting_ = false;
};

// The connected overlay pages of one instance: client id (canonical UUID text, which sorts as
// its bytes) to the last reported audio state.
class SocketSession;
class OverlayClients {
 public:
  std::mutex mu;
  std::map<std::string, std::string> entries;
  // The running sockets among them, so that a stale page can give its place to a new one.
  std::map<std::string, std::weak_ptr<SocketSession>> sessions;
};

// The running widget sockets, so that a stale page can give its place to a new one: each with
// the flag its place clears once its share of the count has gone (to a newcomer, or at its end).
struct WidgetPages {
  struct Page {
    std::weak_ptr<SocketSession> session;
    std::shared_ptr<std::atomic<bool>> counted;
  };
  std::mutex mu;
  std::map<std::uint64_t, Page> pages;
  std::uint64_t next_id = 0;
};

struct ServerContext;

// Keeps one page registered while it lives.
class OverlayClientRegistration {
 public:
  OverlayClientRegistration(std::shared_ptr<ServerContext> ctx, std::string id)
      : ctx_(std::move(ctx)), id_(std::move(id)) {}
  ~OverlayClientRegistration();
  OverlayClientRegistration(const OverlayClientRegistration&) = delete;
  OverlayClientRegistration& operator=(const OverlayClientRegistration&) = delete;
  const std::string& id() const { return id_; }

 private:
  std::shared_ptr<ServerContext> ctx_;
  std::string id_;
};

// The /api/items answer made from one library copy, shared by the requests while the library's
// version stays.
struct LibrarySnapshot {
  std::optional<std::uint64_t> version;  // none: made for one request only
  std::string items_body;
};

class LibraryCache {
 public:
  // The answer made for the library's current version, if one was; cheap, for the network thread.
  std::shared_ptr<const LibrarySnapshot> kept(ServerServices& services);
  // Makes the answer from a fresh library copy (kept while the version stays); on the pool.
  std::shared_ptr<const LibrarySnapshot> make(ServerServices& services);

 private:
  std::mutex mu_;  // guards kept_ only, for a moment
  std::mutex make_mu_;
  std::shared_ptr<const LibrarySnapshot> kept_;
};

struct ServerContext {
  rt::Runtime& runtime;
  ServerDeps deps;
  ServerOptions options;
  std::unique_ptr<SettingsView> settings;
  rt::WatchReceiver<bool> stop;  // copied by every socket task
  OverlayClients clients;
  FailedTokenTable failed;
  std::uint16_t port;
  std::filesystem::path media_dir;
  std::optional<std::filesystem::path> packs_media_dir;
  LibraryCache library{};
  std::atomic<std::size_t> widget_sockets{0};  // admitted widget pages, upgrades in progress included
  WidgetPages widget_pages{};
  FrameFirst frame_first{};
  // A burst of plays can make every overlay page lag at once: one line each 10 s tells them all.
  rt::LineLimit lag_lines{*options.clock, std::chrono::seconds(10)};
  // Any page on the socket can send junk as fast as it likes.
  rt::LineLimit reply_lines{*options.clock, std::chrono::seconds(10)};

  ServerServices& services() { return *deps.services; }
};

std::unique_ptr<OverlayClientRegistration> register_overlay_client(const std::shared_ptr<ServerContext>& ctx);
// The message to send back to this page, if any.
std::optional<OverlayMessage> handle_overlay_reply(ServerContext& ctx, const OverlayClientRegistration& reg,
                                                   std::string_view text);

// An open file being answered, shared so the answer can be moved around.
struct FileSlice {
  std::shared_ptr<int> fd;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct OverlaySocketStream;
// Runs a socket other than the overlay's on the upgraded connection.
using SocketTask = std::function<asio::awaitable<void>(std::unique_ptr<OverlaySocketStream>)>;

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
// {"error": message} with content-type application/json.
Reply json_error(unsigned status, std::string_view message);

// The request as the router sees it.
struct Request {
  RequestFacts facts;
  // Whether the request is a valid WebSocket opening handshake.
  bool websocket_handshake = false;
};

// The answer of every request that needs no waiting (the access rules, pages, media, sockets and
// the API's quick calls), made on the network thread without a coroutine; none for an API call
// that waits, which route_request then answers.
std::optional<Reply> route_at_once(const std::shared_ptr<ServerContext>& ctx, const Request& request);
asio::awaitable<Reply> route_request(std::shared_ptr<ServerContext> ctx, const Request& request);

// What every WebSocket upgrade of the server refuses, in order: another method (405), a request
// that is no opening handshake (426), an Origin of another site (403). None: go on.
std::optional<Reply> refuse_websocket_upgrade(const ServerContext& ctx, const Request& request);

// The card media tree and the pack media tree; `rest` is the raw path after the mount point.
Reply serve_file_tree(const std::filesystem::path& root, std::string_view rest, const RequestFacts& request);

// The local play API; `path` is one of the /api routes. The pause state and a card list already
// made are answered at once (none for the others), the rest by handle_api.
std::optional<Reply> answer_api_at_once(ServerContext& ctx, const Request& request);
asio::awaitable<Reply> handle_api(std::shared_ptr<ServerContext> ctx, const Request& request);

}  // namespace qb::server
