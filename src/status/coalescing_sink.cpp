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

  // An event whose payload is made at the hand-over.
  struct Waiting {
    WindowEvent event;
    std::function<std::string()> make_payload;
  };

  void queue(WindowEvent e, std::function<std::string()> make_payload = {}) {
    std::lock_guard g(mu);
    if (!e.window && e.name == "status")
      std::erase_if(waiting, [](const Waiting& w) { return !w.event.window && w.event.name == "status"; });
    if (e.name == "activity" && ++activity > kMaxWaitingActivity) {
      auto oldest = std::find_if(waiting.begin(), waiting.end(), [](const Waiting& w) { return w.event.name == "activity"; });
      waiting.erase(oldest);
      --activity;
    }
    waiting.push_back(Waiting{std::move(e), std::move(make_payload)});
    if (scheduled) return;
    scheduled = true;
    // The first event after a quiet frame goes at once; later ones wait for the next frame.
    rt::Instant now = clock.now();
    rt::Duration delay = handed ? rt::saturating_elapsed(now, last + interval) : rt::Duration{0};
    timers.after(delay, [self = shared_from_this()] { self->hand_over(); });
  }

  void hand_over() {
    std::vector<Waiting> taken;
    {
      std::lock_guard g(mu);
      scheduled = false;
      handed = true;
      last = clock.now();
      taken.swap(waiting);
      activity = 0;
    }
    if (taken.empty() || !host) return;
    std::vector<WindowEvent> batch;
    batch.reserve(taken.size());
    for (auto& w : taken) {
      if (w.make_payload) w.event.payload = w.make_payload();
      batch.push_back(std::move(w.event));
    }
    if (auto r = host->emit_all(std::move(batch)); !r) log::warn("status", "emitting events: {}", r.error().display());
  }

  std::shared_ptr<EventSink> host;
  const rt::Clock& clock;
  rt::Timers& timers;
  rt::Duration interval;
  std::mutex mu;
  std::vector<Waiting> waiting;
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

Result<void> CoalescingEventSink::emit_made(std::string_view event, std::function<std::string()> make_payload) {
  shared_->queue(WindowEvent{std::nullopt, std::string(event), {}}, std::move(make_payload));
  return {};
}

Result<void> CoalescingEventSink::emit_to(std::string_view window, std::string_view event, std::string payload) {
  shared_->queue(WindowEvent{std::string(window), std::string(event), std::move(payload)});
  return {};
}

}  // namespace qb::status
