#include "status/coalescing_sink.hpp"

#include <deque>
#include <mutex>
#include <optional>

#include "log/log.hpp"

namespace qb::status {

namespace {
// The windows keep the newest 200 activity entries; older ones still waiting are dropped, so
// a stalled timer cannot grow the queue without end.
constexpr std::size_t kMaxWaitingActivity = 200;
// Marked entries are closed up once they are this many and more than half of what waits.
constexpr std::size_t kCompactAfter = 64;
}  // namespace

struct CoalescingEventSink::Shared : std::enable_shared_from_this<Shared> {
  Shared(std::shared_ptr<EventSink> host, const rt::Clock& clock, rt::Timers& timers, rt::Duration interval,
         rt::Duration busy_interval)
      : host(std::move(host)), clock(clock), timers(timers), interval(interval), busy_interval(busy_interval) {}

  // An event whose payload is made at the hand-over. A replaced status or a dropped activity
  // entry stays in place, marked, until the hand-over or a compaction: a flood of plays queues
  // thousands of events between two hand-overs, and moving the rest on each would cost O(n).
  struct Waiting {
    WindowEvent event;
    std::function<std::string()> make_payload;
    bool dropped = false;
  };

  void queue(WindowEvent e, std::function<std::string()> make_payload = {}) {
    std::lock_guard g(mu);
    const bool is_status = !e.window && e.name == "status";
    const bool is_activity = e.name == "activity";
    if (is_status && status_at) drop(*status_at);
    if (is_activity && activity_at.size() >= kMaxWaitingActivity) {
      drop(activity_at.front());
      activity_at.pop_front();
    }
    if (dropped > kCompactAfter && dropped * 2 > waiting.size()) compact();
    if (is_status) status_at = waiting.size();
    if (is_activity) activity_at.push_back(waiting.size());
    waiting.push_back(Waiting{std::move(e), std::move(make_payload)});
    if (scheduled) return;
    scheduled = true;
    // A spell of hand-overs ends once none came for a busy interval.
    rt::Instant now = clock.now();
    if (!handed || rt::saturating_elapsed(last, now) >= busy_interval) streak = 0;
    rt::Duration delay{0};
    if (streak > 0) delay = rt::saturating_elapsed(now, last + (streak == 1 ? interval : busy_interval));
    timers.after(delay, [self = shared_from_this()] { self->hand_over(); });
  }

  // Under `mu`.
  void drop(std::size_t at) {
    waiting[at].dropped = true;
    waiting[at].make_payload = nullptr;
    waiting[at].event.payload = {};
    ++dropped;
  }
  // Under `mu`: the live events close up, in order, and the positions follow them.
  void compact() {
    std::size_t to = 0;
    status_at.reset();
    activity_at.clear();
    for (auto& w : waiting) {
      if (w.dropped) continue;
      if (!w.event.window && w.event.name == "status") status_at = to;
      if (w.event.name == "activity") activity_at.push_back(to);
      if (&waiting[to] != &w) waiting[to] = std::move(w);
      ++to;
    }
    waiting.resize(to);
    dropped = 0;
  }

  void hand_over() {
    std::vector<Waiting> taken;
    {
      std::lock_guard g(mu);
      scheduled = false;
      handed = true;
      ++streak;
      last = clock.now();
      taken.swap(waiting);
      status_at.reset();
      activity_at.clear();
      dropped = 0;
    }
    if (taken.empty() || !host) return;
    std::vector<WindowEvent> batch;
    batch.reserve(taken.size());
    for (auto& w : taken) {
      if (w.dropped) continue;
      if (w.make_payload) w.event.payload = w.make_payload();
      batch.push_back(std::move(w.event));
    }
    if (auto r = host->emit_all(std::move(batch)); !r) log::warn("status", "emitting events: {}", r.error().display());
  }

  std::shared_ptr<EventSink> host;
  const rt::Clock& clock;
  rt::Timers& timers;
  rt::Duration interval, busy_interval;
  std::mutex mu;
  std::vector<Waiting> waiting;
  std::optional<std::size_t> status_at;  // the live "status" in `waiting`
  std::deque<std::size_t> activity_at;   // the live activity entries in `waiting`, oldest first
  std::size_t dropped = 0;               // marked entries in `waiting`
  bool scheduled = false;
  bool handed = false;  // `last` holds the last hand-over
  rt::Instant last;
  unsigned streak = 0;  // hand-overs since the last quiet spell
};

CoalescingEventSink::CoalescingEventSink(std::shared_ptr<EventSink> host, const rt::Clock& clock,
                                         rt::Timers& timers, rt::Duration interval, rt::Duration busy_interval)
    : shared_(std::make_shared<Shared>(std::move(host), clock, timers, interval, busy_interval)) {}

CoalescingEventSink::~CoalescingEventSink() = default;

Result<void> CoalescingEventSink::emit(std::string_view event, std::string payload) {
  shared_->queue(WindowEvent{std::nullopt, std::string(event), std::move(payload)});
  return {};
}

Result<void> CoalescingEventSink::emit_made(std::string_view event, std::function<std::string()> make_payload) {
  shared_->queue(WindowEvent{std::nullopt, std::string(event), {}}, std::move(make_payload));
  return {};
}

Result<void> CoalescingEventSink::emit_to(std::string_view window, std::string_view event, std::string payload) {
  shared_->queue(WindowEvent{std::string(window), std::string(event), std::move(payload)});
  return {};
}

}  // namespace qb::status
