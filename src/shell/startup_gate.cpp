#include "shell/startup_gate.hpp"

namespace qb::shell {

void StartupGate::dispatch(state::CommandCall call, state::CommandReply reply) {
  if (open_) {
    next_.dispatch(std::move(call), std::move(reply));
    return;
  }
  // Full: the oldest held call goes on first, so the calls still reach the router in the order
  // the page made them.
  if (held_.size() >= kMaxHeld) {
    auto oldest = std::move(held_.front());
    held_.pop_front();
    next_.dispatch(std::move(oldest.first), std::move(oldest.second));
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

}  // namespace qb::shell
