#include "status/pending_events.hpp"

#include <exception>
#include <utility>

#include "log/log.hpp"

namespace qb::status {

namespace {
// The windows keep the newest 200 activity entries; older ones still waiting are dropped, so
// a stalled hand-over cannot grow the queue without end.
constexpr std::size_t kMaxWaitingActivity = 200;
// Marked entries are closed up once they are this many and more than half of what waits.
constexpr std::size_t kCompactAfter = 64;

bool is_status(const WindowEvent& e) { return !e.window && e.name == "status"; }
bool is_activity(const WindowEvent& e) { return e.name == "activity"; }
}  // namespace

bool is_flood_event(const WindowEvent& e) { return is_status(e) || is_activity(e); }

void PendingEvents::add(WindowEvent e, std::function<std::string()> make_payload) {
  const bool status = is_status(e), activity = is_activity(e);
  if (status && status_at_) drop(*status_at_);
  if (activity && activity_at_.size() >= kMaxWaitingActivity) {
    drop(activity_at_.front());
    activity_at_.pop_front();
  }
  if (dropped_ > kCompactAfter && dropped_ * 2 > waiting_.size()) compact();
  if (status) status_at_ = waiting_.size();
  if (activity) activity_at_.push_back(waiting_.size());
  waiting_.push_back(Waiting{std::move(e), std::move(make_payload)});
}

std::vector<WindowEvent> PendingEvents::take() {
  auto taken = std::exchange(waiting_, {});
  status_at_.reset();
  activity_at_.clear();
  std::vector<WindowEvent> out;
  out.reserve(taken.size() - dropped_);
  dropped_ = 0;
  for (auto& w : taken) {
    if (w.dropped) continue;
    // A maker that fails costs its own event, not the ones around it (activity entries among
    // them).
    if (w.make_payload) {
      try {
        w.event.payload = w.make_payload();
      } catch (const std::exception& e) {
        log::warn("status", "making the {} event: {}", w.event.name, e.what());
        continue;
      } catch (...) {
        log::warn("status", "making the {} event: an unknown failure", w.event.name);
        continue;
      }
    }
    out.push_back(std::move(w.event));
  }
  return out;
}

void PendingEvents::drop(std::size_t at) {
  waiting_[at].dropped = true;
  waiting_[at].make_payload = nullptr;
  waiting_[at].event.payload = {};
  ++dropped_;
}

// The live events close up, in order, and the positions follow them.
void PendingEvents::compact() {
  std::size_t to = 0;
  status_at_.reset();
  activity_at_.clear();
  for (auto& w : waiting_) {
    if (w.dropped) continue;
    if (is_status(w.event)) status_at_ = to;
    if (is_activity(w.event)) activity_at_.push_back(to);
    if (&waiting_[to] != &w) waiting_[to] = std::move(w);
    ++to;
  }
  waiting_.resize(to);
  dropped_ = 0;
}

}  // namespace qb::status
