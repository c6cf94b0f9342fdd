#pragma once
// The serve task of one instance: accepts connections, reads request headers, runs the router and
// writes its answers; stops gracefully on request and can be cut off. Every read and write runs
// under a deadline, open connections are capped, and a failing accept backs off. Internal.

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <memory>
#include <optional>
#include <string>

#include "server/context.hpp"
#include "server/places.hpp"
#include "server/routes.hpp"
#include "server/signal.hpp"

namespace qb::server {

class HttpServe : public std::enable_shared_from_this<HttpServe> {
 public:
  // `on_closed` is called once the listener is closed after a stop.
  HttpServe(std::shared_ptr<ServerContext> ctx, asio::ip::tcp::acceptor acceptor, rt::Waker on_closed);
  ~HttpServe();
  HttpServe(const HttpServe&) = delete;
  HttpServe& operator=(const HttpServe&) = delete;
  // Serves until stopped; ends with the accept failure that ended it, if any. Spawn it on
  // executor(): its wake-ups are posted there.
  asio::awaitable<Status> serve();
  asio::any_io_executor executor() { return acceptor_.get_executor(); }
  // Stops accepting and lets open connections finish the request they serve. Any thread.
  void request_stop();
  // Drops every HTTP connection at once. Any thread.
  void abort();
  // The listener is closed: the port can be bound again.
  bool listener_closed() const { return listener_closed_; }

  struct Connection;
  // Open connections of this instance, upgraded ones included, and those of LAN peers among
  // them; each connection holds a share.
  struct Counts {
    std::atomic<std::size_t> open{0};
    std::atomic<std::size_t> lan{0};
  };

 private:
  asio::awaitable<void> run_connection(std::shared_ptr<Connection> conn);
  using Parser = boost::beast::http::request_parser<boost::beast::http::string_body>;
  // The steps of one request; false when the connection ends (after the refusal it was owed).
  asio::awaitable<bool> read_head(const std::shared_ptr<Connection>& conn, boost::beast::flat_buffer& buffer,
                                  Parser& parser, bool first);
  asio::awaitable<bool> read_body(const std::shared_ptr<Connection>& conn, boost::beast::flat_buffer& buffer,
                                  Parser& parser);
  asio::awaitable<boost::beast::error_code> read_body_pieces(const std::shared_ptr<Connection>& conn,
                                                             boost::beast::flat_buffer& buffer, Parser& parser);
  // Writes one answer, going on in a place when it is a long file and its client's socket is
  // full; clears `keep` when the answer refuses for want of one. `page` is the overlay page
  // (its client id) whose play's file this is. False when the connection failed or closed
  // meanwhile.
  asio::awaitable<bool> send_answer(const std::shared_ptr<Connection>& conn, Reply reply, bool head_only,
                                    const std::optional<std::string>& page, bool& keep);
  asio::awaitable<bool> wait_for_place(const std::shared_ptr<Connection>& conn, Places& kind, const PlaceOwner& owner);
  struct MediaLane {
    std::optional<std::string> page;
    bool gone = false;
  };
  MediaLane media_lane(const Request& request);
  bool stopping();
  void forget(const std::shared_ptr<Connection>& conn);
  void close_connections(bool only_idle);
  // Whether a newcomer may be admitted: a place is free, or the longest idle connection was
  // closed for it, or none could be. On the network thread, as are the next.
  enum class Room { Free, Made, None };
  Room make_room(bool loopback);
  void note_cap(Room room);
  // Closes the connection that has waited longest for a request, if it has waited `evict_idle`
  // at least (of a LAN peer only, if so asked); false when none has.
  bool close_longest_idle(bool lan_only);
  // The cap was met by a newcomer: true when it has been met so often this second that
  // accepting should pause.
  bool cap_met_often();
  // Takes the connection the listener could not accept for want of a descriptor, and closes it.
  void refuse_one();
  // Waits `delay` or until a stop; false once stopping.
  asio::awaitable<bool> pause_accepting(rt::Duration delay);

  std::shared_ptr<ServerContext> ctx_;
  const ConnectionLimits limits_;  // fitted to the descriptor limit
  const rt::Clock& clock_;
  rt::Timers& timers_;
  asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<Signal> idle_;    // wakes serve() when a connection ends
  std::shared_ptr<Signal> resume_;  // ends an accept back-off early at a stop
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
  std::uint64_t idle_order_ = 0;  // on the network thread, as are the next two
  rt::Instant cap_window_{};      // the second in which the cap was last met
  std::size_t cap_met_ = 0;       // times within it
  struct CapEpisode {
    std::size_t gave_way = 0, refused = 0;
    rt::Instant last_met{};
  };
  std::optional<CapEpisode> cap_episode_;  // while newcomers find the cap met
  Places media_;                           // file answers
  Places bodies_;                          // owned made answers of at least large_body bytes
  Places overlay_media_;                   // file answers to this server's overlay pages' plays
  int spare_ = -1;                         // a descriptor kept to accept-and-close with when they run out
  std::mutex mu_;
  std::vector<std::shared_ptr<Connection>> connections_;
  bool stopping_ = false;
  rt::Waker on_closed_;
  std::atomic<bool> listener_closed_{false};
};

// Runs one upgraded overlay page; ends with the socket.
struct OverlaySocketStream;
asio::awaitable<void> run_overlay_socket(std::shared_ptr<ServerContext> ctx,
                                         std::unique_ptr<OverlayClientRegistration> registration,
                                         std::unique_ptr<OverlaySocketStream> ws);

}  // namespace qb::server
