#pragma once
// The registries of the connected pages: the overlay pages with the audio state each last
// reported, and the widget pages. Each keeps, beside its pages, their running sockets, so that
// with every place taken a stale page can give its place to a newcomer. Each owns its lock.
// Internal.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/clock.hpp"
#include "server/server.hpp"

namespace qb::server {

class SocketSession;
struct ServerContext;

class OverlayClients {
 public:
  // What add() did.
  enum class Added { Joined, PushedOut, Full };
  // Adds a page, its audio state not yet known, and publishes the states. With `limit` pages
  // registered one of them gives way first (see giving_way_locked): the newest page wins, since
  // the streaming app's own page is the one that just loaded; Full only while no registered
  // page has a running socket yet.
  Added add(const std::string& id, std::size_t limit, const rt::Clock& clock, ServerServices& services);
  // The page's socket is running; false when the page already gave way meanwhile.
  bool set_session(const std::string& id, std::weak_ptr<SocketSession> session);
  void set_audio_state(const std::string& id, std::string state, ServerServices& services);
  // The page answered a play that was sent to it.
  void answered_play(const std::string& id);
  void remove(const std::string& id, ServerServices& services);

 private:
  struct Page {
    std::string audio;                      // the last reported audio state
    std::uint64_t joined = 0;               // in order of registration
    std::optional<std::uint64_t> answered;  // when it last answered a play, in the same order
    std::weak_ptr<SocketSession> session;
  };
  void publish_locked(ServerServices& services);
  // The page that makes room: one whose socket no longer answers pings, the one silent longest;
  // else the one that has gone longest without answering a play, a page that never answered
  // one before any that did, the oldest of those first. A program that holds sockets open and
  // answers pings but no plays never outranks a page that plays.
  std::map<std::string, Page>::iterator giving_way_locked(const rt::Clock& clock);

  // Taken before the status lock: the states are published while it is held, so they reach the
  // status in the order they changed.
  std::mutex mu_;
  // Client id (canonical UUID text, which sorts as its bytes) to the page.
  std::map<std::string, Page> entries_;
  std::uint64_t order_ = 0;
};

// The widget pages, each with the flag its place clears once its share of the count has gone (to
// a newcomer, or at its end).
class WidgetPages {
 public:
  using Share = std::shared_ptr<std::atomic<bool>>;
  // A new page's id.
  std::uint64_t add(Share counted);
  void remove(std::uint64_t id);
  // The page's socket is running.
  void set_session(std::uint64_t id, std::weak_ptr<SocketSession> session);
  // The running pages that still hold a share of the count.
  std::vector<std::pair<std::shared_ptr<SocketSession>, Share>> running_counted();

 private:
  struct Page {
    std::weak_ptr<SocketSession> session;
    Share counted;
  };
  std::mutex mu_;
  std::map<std::uint64_t, Page> pages_;
  std::uint64_t next_id_ = 0;
};

// Keeps one overlay page registered while it lives.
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

// None only when every place is taken by a page whose upgrade has not yet completed.
std::unique_ptr<OverlayClientRegistration> register_overlay_client(const std::shared_ptr<ServerContext>& ctx);
// The message to send back to this page, if any.
std::optional<OverlayMessage> handle_overlay_reply(ServerContext& ctx, const OverlayClientRegistration& reg,
                                                   std::string_view text);

}  // namespace qb::server
