#include "status/coalescing_sink.hpp"

#include <algorithm>
#include <mutex>

#include "log/log.hpp"

namespace qb::status {

namespace {
// The windows keep the newest 200 activity entries; older ones still waiting are dropped, so
// a stalled timer cannot grow the queue without end.
constexpr std::size_t kMaxWaitingActivity = 200;
}  // namespace

struct CoalescingEventSink::Shared : std::enable_shared_from_this<Shared> {
  Shared(std::shared_ptr<EventSink> host, const rt::Clock& clock, rt::Timers& timers, rt::Duration interval)
      : host(std::move(host)), clock(clock), timers(timers), interval(interval) {}

  void queue(WindowEvent e) {
    std::lock_guard g(mu);
    if (!e.window && e.name == "status")
      std::erase_if(waiting, [](const WindowEvent& w) { return !w.window && w.name == "status"; });
    if (e.name == "activity" && ++activity > kMaxWaitingActivity) {
      auto oldest = std::find_if(waiting.begin(), waiting.end(), [](const WindowEvent& w) { return w.name == "activity"; });
      waiting.erase(oldest);
      --activity;
    }
    waiting.push_back(std::move(e));
    if (scheduled) return;
    scheduled = true;
    // The first event after a quiet frame goes at once; later ones wait for the next frame.
    rt::Instant now = clock.now();
    rt::Duration delay = handed ? rt::saturating_elapsed(now, last + interval) : rt::Duration{0};
    timers.after(delay, [self = shared_from_this()] { self->hand_over(); });
  }

  void hand_over() {
    std::vector<WindowEvent> batch;
    {
      std::lock_guard g(mu);
      scheduled = false;
      handed = true;
      last = clock.now();
      batch.swap(waiting);
      activity = 0;
    }
    if (batch.empty() || !host) return;
    if (auto r = host->emit_all(std::move(batch)); !r) log::warn("status", "emitting events: {}", r.error().display());
  }

  std::shared_ptr<EventSink> host;
  const rt::Clock& clock;
  rt::Timers& timers;
  rt::Duration interval;
  std::mutex mu;
  std::vector<WindowEvent> waiting;
  std::size_t activity = 0;  // activity events in `waiting`
  bool scheduled = false;
  bool handed = false;  // `last` holds the last hand-over
  rt::Instant last;
};

CoalescingEventSink::CoalescingEventSink(std::shared_ptr<EventSink> host, const rt::Clock& clock,
                                         rt::Timers& timers, rt::Duration interval)
    : shared_(std::make_shared<Shared>(std::move(host), clock, timers, interval)) {}

CoalescingEventSink::~CoalescingEventSink() = default;

Result<void> CoalescingEventSink::emit(std::string_view event, std::string payload) {
  shared_->queue(WindowEvent{std::nullopt, std::string(event), std::move(payload)});
  return {};
}

Result<void> CoalescingEventSink::emit_to(std::string_view window, std::string_view event, std::string payload) {
  shared_->queue(WindowEvent{std::string(window), std::string(event), std::move(payload)});
  return {};
}

}  // namespace qb::status
