#pragma once
// The windows' events handed to the host as one batch in the order they were emitted, always
// from a timer, so no emitting thread (the network thread) touches the host. A batch goes once
// its events have paused for two frames (plays in a burst, and their end status and after-work,
// which come a frame apart), at most a busy interval after its first event: the windows draw
// after a burst, not on the cores its plays wake on, and a single play shows within a few frames.
// While events keep coming, a batch goes four times a second: a flood of plays then costs the
// host (the GTK main loop) and WebKit a few renders a second instead of one per frame. A
// "status" still waiting is replaced by a newer one, which holds its change too.
//
// A play asks the page for no frame of its own (no animation frame, CSS animation or picture put
// into the page): each keeps WebKit's frame clock ticking for a third of a second after. WebKit
// draws a frame's changes into one fresh buffer as wide and tall as the box around all of them,
// so the top bar's STOP follows the played card by 20 ms and the two draw in frames of their own.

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
