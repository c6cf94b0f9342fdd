#pragma once
// The windows' events handed to the host as one batch in the order they were emitted, always
// from a timer, so no emitting thread (the network thread) touches the host. After a quiet spell
// the first batch goes a frame after its first event and the next a frame later; while events
// keep coming, a batch goes four times a second: a flood of plays then costs the host (the GTK
// main loop) and WebKit a few renders a second instead of one per frame, and a single play still
// shows within two frames. Events less than a frame apart (plays in a burst) wait until they
// pause, at most a busy interval: the windows draw after the burst, not on the cores its plays
// wake on. A "status" still waiting is replaced by a newer one, which holds its change too.

#include <memory>

#include "runtime/clock.hpp"
#include "status/event_sink.hpp"

namespace qb::status {

// About one frame of a 60 Hz display: faster than a window can show.
inline constexpr rt::Duration kWindowFrameInterval = std::chrono::milliseconds(16);
// The pace while events keep coming: as fast as anyone reads a log or a status.
inline constexpr rt::Duration kWindowBusyInterval = std::chrono::milliseconds(250);

class CoalescingEventSink final : public EventSink {
 public:
  // `clock` and `timers` outlive the sink and every timer it set.
  CoalescingEventSink(std::shared_ptr<EventSink> host, const rt::Clock& clock, rt::Timers& timers,
                      rt::Duration interval = kWindowFrameInterval, rt::Duration busy_interval = kWindowBusyInterval);
  ~CoalescingEventSink() override;

  // Queue and answer at once; a failed hand-over is logged.
  Result<void> emit(std::string_view event, std::string payload) override;
  Result<void> emit_to(std::string_view window, std::string_view event, std::string payload) override;
  // The payload is made at the hand-over, on the timer's thread, and only for the newest "status".
  Result<void> emit_made(std::string_view event, std::function<std::string()> make_payload) override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;  // also held by the pending timer
};

}  // namespace qb::status
