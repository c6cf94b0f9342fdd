#include "lib/startup_gate.hpp"

namespace qb::app {

void StartupGate::dispatch(CommandCall call, CommandReply reply) {
  if (open_ || held_.size() >= kMaxHeld) {
    next_.dispatch(std::move(call), std::move(reply));
    return;
  }
  held_.emplace_back(std::move(call), std::move(reply));
}

void StartupGate::open() {
  open_ = true;
  // A call handed on may answer at once and make the page call again, straight on.
  auto held = std::move(held_);
  held_.clear();
  for (auto& [call, reply] : held) next_.dispatch(std::move(call), std::move(reply));
}

}  // namespace qb::app
