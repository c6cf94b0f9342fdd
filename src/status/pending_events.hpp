#pragma once
// Window events waiting to be handed on, in the order they came: a newer "status" replaces the
// one waiting, and only the newest activity entries the windows keep are kept. The caller locks.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "status/event_sink.hpp"

namespace qb::status {

class PendingEvents {
 public:
  // `make_payload`, when given, makes the payload at the hand-over, and only if the event is
  // still waiting then.
  void add(WindowEvent e, std::function<std::string()> make_payload = {});
  // What waits, in order, with the payloads made; nothing waits afterwards.
  std::vector<WindowEvent> take();
  bool empty() const { return waiting_.size() == dropped_; }

 private:
  // A replaced status or a dropped entry stays in place, marked, until the hand-over or a
  // compaction: a flood of plays adds thousands of events between two hand-overs, and moving
  // the rest on each would cost O(n).
  struct Waiting {
    WindowEvent event;
    std::function<std::string()> make_payload;
    bool dropped = false;
  };
  void drop(std::size_t at);
  void compact();

  std::vector<Waiting> waiting_;
  std::optional<std::size_t> status_at_;  // the live "status" in `waiting_`
  std::deque<std::size_t> activity_at_;   // the live activity entries in `waiting_`, oldest first
  std::size_t dropped_ = 0;               // marked entries in `waiting_`
};

// Whether `e` is one of the events PendingEvents thins out (a broadcast "status", an activity
// entry): a flood brings these and nothing else.
bool is_flood_event(const WindowEvent& e);

}  // namespace qb::status
