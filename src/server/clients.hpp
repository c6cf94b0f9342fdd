#pragma once
// The registries of the connected pages: the overlay pages with the audio state each last
// reported, and the widget pages. Each keeps, beside its pages, their running sockets, so that
// with every place taken a stale page can give its place to a newcomer. Each owns its lock.
// Internal.

#include <atomic>
#include <cstdint>
#include <deque>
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

// What a page's place rests on once every place is taken (see PageStanding), alike for overlay
// and widget pages.
struct PageMarks {
  std::uint64_t life = 0;   // its last sign of life as a page (joined, answered a play), in order
  rt::Instant joined_at{};  // on the clock
  bool spoke = false;       // it sent a reply that reads as one
  bool bottom = false;      // it joined right after a page was cut: taken for that one back
  std::weak_ptr<SocketSession> session;
};

// The pages cut for newcomers lately, and which page gives way to the next newcomer. Under its
// owner's lock.
class PagePlaces {
 public:
  // A newcomer's marks: at the bottom when it comes within `comeback` of a page being cut.
  PageMarks newcomer(const PageStanding& standing, std::uint64_t life, rt::Instant now) const;
  // The page of `pages` that makes room: one whose socket no longer answers pings, the one silent
  // longest; else, among the pages past their grace, a page that never spoke before one that
  // did, one that came back at the bottom before the others, then the one with the oldest sign
  // of life. While the places churn only a page that came back goes, graced or not. None when
  // no page may; a page whose upgrade is still under way never goes.
  std::optional<std::size_t> giving_way(const std::vector<const PageMarks*>& pages, const PageStanding& standing,
                                        rt::Instant now);
  // The page `gone` was cut for a newcomer at `now`.
  void cut(const PageMarks& gone, const PageStanding& standing, rt::Instant now);

 private:
  std::optional<rt::Instant> last_cut_;  // when a page was last cut for a newcomer
  std::deque<rt::Instant> cuts_;         // when pages that were no comeback were, at most churn_limit
};

class OverlayClients {
 public:
  // What add() did; with PushedOut, `gone` names the page that gave way.
  enum class Added { Joined, PushedOut, Full };
  struct Outcome {
    Added added = Added::Joined;
    std::string gone;
  };
  // Adds a page, its audio state not yet known, and publishes the states. With `limit` pages
  // registered one of them gives way first (see giving_way_locked); Full when none may.
  Outcome add(const std::string& id, std::size_t limit, const PageStanding& standing, const rt::Clock& clock,
              ServerServices& services);
  // The page's socket is running; false when the page already gave way meanwhile.
  bool set_session(const std::string& id, std::weak_ptr<SocketSession> session);
  void set_audio_state(const std::string& id, std::string state, ServerServices& services);
  // The page sent a reply it could read: it speaks as an overlay page does.
  void spoke(const std::string& id);
  // The page answered a play that was sent to it.
  void answered_play(const std::string& id);
  void remove(const std::string& id, ServerServices& services);
  // Whether `id` is a page still registered (not gone, not pushed out).
  bool registered(const std::string& id);

 private:
  struct Page {
    std::string audio;  // the last reported audio state
    PageMarks marks;
  };
  void publish_locked(ServerServices& services);

  // Taken before the status lock: the states are published while it is held, so they reach the
  // status in the order they changed.
  std::mutex mu_;
  // Client id (canonical UUID text, which sorts as its bytes) to the page.
  std::map<std::string, Page> entries_;
  std::uint64_t order_ = 0;
  PagePlaces places_;
};

// The widget pages, holding their places against newcomers as overlay pages do.
class WidgetPages {
 public:
  // A new page's id; with `limit` pages admitted one gives way first (see PagePlaces), and
  // when none may, quiet pages are asked whether they are still there and the newcomer is
  // refused (none).
  std::optional<std::uint64_t> add(std::size_t limit, const PageStanding& standing, const rt::Clock& clock);
  void remove(std::uint64_t id);
  // The page's socket is running; false when the page already gave way meanwhile.
  bool set_session(std::uint64_t id, std::weak_ptr<SocketSession> session);
  // The page said hello.
  void spoke(std::uint64_t id);

 private:
  std::mutex mu_;
  std::map<std::uint64_t, PageMarks> pages_;
  std::uint64_t next_id_ = 0;  // also each page's sign of life: a widget page has no plays
  PagePlaces places_;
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
