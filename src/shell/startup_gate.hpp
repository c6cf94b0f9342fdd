#pragma once
// The pages' calls that arrive while setup still runs beside the main loop are held and handed
// on in their order once it is done, so a page loads beside setup and still finds everything in
// place at its first call.

#include <cstddef>
#include <deque>
#include <utility>

#include "state/desktop.hpp"

namespace qb::shell {

class StartupGate final : public state::CommandDispatcher {
 public:
  // A page holds only a handful at start; past this the oldest held call goes on at once (and a
  // command that needs the shared state answers that it is not there yet).
  static constexpr std::size_t kMaxHeld = 256;

  explicit StartupGate(state::CommandDispatcher& next) : next_(next) {}
  // Main thread, as the pages' calls come.
  void dispatch(state::CommandCall call, state::CommandReply reply) override;
  // Hands on the held calls in order; later calls go straight on. Main thread.
  void open();

 private:
  state::CommandDispatcher& next_;
  bool open_ = false;
  std::deque<std::pair<state::CommandCall, state::CommandReply>> held_;
};

}  // namespace qb::shell
