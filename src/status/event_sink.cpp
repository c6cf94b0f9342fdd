/*
 * Supplies the default batch and deferred-payload emits of EventSink, and the recording sink. Both
 * defaults end in the virtual emit or emit_to, so a sink that overrides just those two gets the
 * others. In CapturingEventSink the two emits meet in record, and one mutex guards the events and
 * the failure text.
 */
#include "status/event_sink.hpp"

namespace qb::status {

Result<void> EventSink::emit_all(std::vector<WindowEvent> events) {
  Result<void> first;
  for (auto& e : events) {
    auto r = e.window ? emit_to(*e.window, e.name, std::move(e.payload)) : emit(e.name, std::move(e.payload));
    // `first` starts as a success and takes a result while it still is one: with events 2 and 3 of
    // four failing, event 2's error is answered and event 4 is still sent.
    if (!r && first) first = std::move(r);
  }
  return first;
}

Result<void> EventSink::emit_made(std::string_view event, std::function<std::string()> make_payload) {
  return emit(event, make_payload());
}

Result<void> CapturingEventSink::record(Event e) {
  std::lock_guard g(mu_);
  // Stored before the refusal is looked at, so a refused emit shows up in events() and count().
  events_.push_back(std::move(e));
  if (fail_) return fail(*fail_);
  return {};
}

Result<void> CapturingEventSink::emit(std::string_view event, std::string payload) {
  return record(Event{std::nullopt, std::string(event), std::move(payload)});
}

Result<void> CapturingEventSink::emit_to(std::string_view window, std::string_view event, std::string payload) {
  return record(Event{std::string(window), std::string(event), std::move(payload)});
}

void CapturingEventSink::fail_with(std::optional<std::string> error) {
  std::lock_guard g(mu_);
  fail_ = std::move(error);
}

std::vector<CapturingEventSink::Event> CapturingEventSink::events() const {
  std::lock_guard g(mu_);
  return events_;
}

std::vector<std::string> CapturingEventSink::payloads(std::string_view name) const {
  std::lock_guard g(mu_);
  std::vector<std::string> out;
  for (const auto& e : events_)
    if (e.name == name) out.push_back(e.payload);
  return out;
}

std::size_t CapturingEventSink::count(std::string_view name) const {
  std::lock_guard g(mu_);
  std::size_t n = 0;
  for (const auto& e : events_)
    if (e.name == name) ++n;
  return n;
}

void CapturingEventSink::clear() {
  std::lock_guard g(mu_);
  events_.clear();
}

}  // namespace qb::status
