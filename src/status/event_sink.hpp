#pragma once
// The port through which the back end pushes named events to the windows. The desktop host
// implements it; tests use CapturingEventSink. Payloads are compact JSON text. An emit must not
// block: it is called while the overlay client registry holds its lock.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace qb::status {

struct WindowEvent {
  std::optional<std::string> window;  // none: every window
  std::string name;
  std::string payload;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // To every window.
  virtual Result<void> emit(std::string_view event, std::string payload) = 0;
  // To the window with this label only.
  virtual Result<void> emit_to(std::string_view window, std::string_view event, std::string payload) = 0;
  // Several events in order; a host that changes threads per event overrides it to change once.
  // The first failure is answered; the events after it are still tried.
  virtual Result<void> emit_all(std::vector<WindowEvent> events);
  // To every window, with the payload made only when it is sent: a sink that drops events a
  // newer one replaces (CoalescingEventSink) never makes theirs. Here it is made at once.
  virtual Result<void> emit_made(std::string_view event, std::function<std::string()> make_payload);
};

// Records every emit; can be told to refuse them.
class CapturingEventSink final : public EventSink {
 public:
  using Event = WindowEvent;

  Result<void> emit(std::string_view event, std::string payload) override;
  Result<void> emit_to(std::string_view window, std::string_view event, std::string payload) override;

  // Later emits fail with this text (still recorded as attempted); nullopt accepts again.
  void fail_with(std::optional<std::string> error);

  std::vector<Event> events() const;
  // Payloads of the events with this name, in order.
  std::vector<std::string> payloads(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  void clear();

 private:
  Result<void> record(Event e);
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::optional<std::string> fail_;
};

}  // namespace qb::status
