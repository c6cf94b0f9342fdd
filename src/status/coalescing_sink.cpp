#include "status/coalescing_sink.hpp"

#include <algorithm>
#include <mutex>

#include "log/log.hpp"
#include "status/pending_events.hpp"

namespace qb::status {

struct CoalescingEventSink::Shared : std::enable_shared_from_this<Shared> {
  Shared(std::shared_ptr<EventSink> host, const rt::Clock& clock, rt::Timers& timers, rt::Duration interval,
         rt::Duration busy_interval)
      : host(std::move(host)), clock(clock), timers(timers), interval(interval), busy_interval(busy_interval) {}

  void queue(WindowEvent e, std::function<std::string()> make_payload = {}) {
    std::lock_guard g(mu);
    pending.add(std::move(e), std::move(make_payload));
    rt::Instant now = clock.now();
    last_event = now;
    if (scheduled) return;
    scheduled = true;
    first_event = now;
    // A spell of hand-overs ends once none came for a busy interval.
    if (!handed || rt::saturating_elapsed(last, now) >= busy_interval) streak = 0;
    rt::Duration delay = pause();
    if (streak > 0) delay = rt::saturating_elapsed(now, last + (streak == 1 ? interval : busy_interval));
    arm(delay);
  }

  void arm(rt::Duration delay) {
    timers.after(delay, [self = shared_from_this()] { self->hand_over(); });
  }

  // Two frames: a burst's own follow-ups (the plays' end status, their held after-work) come a
  // frame apart.
  rt::Duration pause() const { return 2 * interval; }

  // With the lock held, when a timer fires: events still coming (plays in a burst) wait until
  // they pause, at most a busy interval from the first. What the windows then draw lands after
  // the burst, not on the cores its plays wake on.
  bool wait_for_pause_locked() {
    const rt::Instant now = clock.now();
    if (rt::saturating_elapsed(last_event, now) >= pause()) return false;
    const rt::Instant cap = first_event + busy_interval;
    if (now >= cap) return false;
    arm(rt::saturating_elapsed(now, std::min(last_event + pause(), cap)));
    return true;
  }

  // One hand-over at a time: timers run on several workers, and a batch handed over while an
  // older one is still with the host would let the older status land last. A timer that fires
  // meanwhile leaves its events to the hand-over in flight, which takes them when the host returns.
  void hand_over() {
    PendingEvents taken;
    {
      std::lock_guard g(mu);
      if (wait_for_pause_locked()) return;
      scheduled = false;
      if (in_flight) {
        again = true;
        return;
      }
      in_flight = true;
      take_locked(taken);
    }
    // Whatever ends this hand-over, the next one may start: a hand-over stuck "in flight" would
    // keep every later event from the windows.
    struct Landing {
      Shared& s;
      bool landed = false;
      ~Landing() {
        if (!landed) s.land_after_failure();
      }
    } landing{*this};
    for (;;) {
      // The payloads are made here, outside the lock the emitting threads take.
      if (!taken.empty() && host) deliver(taken);
      std::lock_guard g(mu);
      if (!again) {
        in_flight = false;
        landing.landed = true;
        return;
      }
      again = false;
      take_locked(taken);
    }
  }

  // A host that throws costs its batch, never the sink (a payload maker only its own event).
  void deliver(PendingEvents& taken) {
    try {
      auto batch = taken.take();
      if (auto r = host->emit_all(std::move(batch)); !r)
        log::warn("status", "emitting events: {}", r.error().display());
    } catch (const std::exception& e) {
      log::warn("status", "emitting events: {}", e.what());
    } catch (...) {
      log::warn("status", "emitting events: an unknown failure");
    }
  }

  // The hand-over left without finishing: it is no longer in flight, and what waits gets a timer.
  void land_after_failure() {
    std::lock_guard g(mu);
    in_flight = false;
    again = false;
    if (pending.empty() || scheduled) return;
    scheduled = true;
    first_event = clock.now();
    arm(pause());
  }

  void take_locked(PendingEvents& taken) {
    handed = true;
    ++streak;
    last = clock.now();
    taken = PendingEvents{};
    std::swap(taken, pending);
  }

  std::shared_ptr<EventSink> host;
  const rt::Clock& clock;
  rt::Timers& timers;
  rt::Duration interval, busy_interval;
  std::mutex mu;
  PendingEvents pending;
  bool scheduled = false;
  bool in_flight = false;  // a hand-over is with the host
  bool again = false;      // a timer fired meanwhile: the one in flight hands over once more
  bool handed = false;     // `last` holds the last hand-over
  rt::Instant last;
  rt::Instant first_event, last_event;  // of the events waiting
  unsigned streak = 0;                  // hand-overs since the last quiet spell
};

CoalescingEventSink::CoalescingEventSink(std::shared_ptr<EventSink> host, const rt::Clock& clock, rt::Timers& timers,
                                         rt::Duration interval, rt::Duration busy_interval)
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
