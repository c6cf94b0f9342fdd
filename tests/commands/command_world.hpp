#pragma once
// The shared state of StateWorld with a recording usage-signal port and the real command table
// behind a router, called by name with JSON arguments as the page calls it.

#include <future>
#include <memory>
#include <string>

#include "commands/fake_usage_signals.hpp"
#include "commands/router.hpp"
#include "commands/table.hpp"
#include "hotkeys/state_world.hpp"

namespace qb::testing {

struct Answered {
  bool ok;
  std::string value;  // compact JSON
};

struct CommandWorld : StateWorld {
  std::shared_ptr<commands::RecordingUsageSignals> signals = std::make_shared<commands::RecordingUsageSignals>();
  rt::Runtime runtime{1, 1};
  commands::CommandRouter router{commands::command_table(), runtime, [this] { return state; }, desktop.get()};

  CommandWorld() { commands::install_usage_signals(signals); }
  ~CommandWorld() {
    commands::install_usage_signals(nullptr);
    runtime.shutdown();
  }

  // Calls a command by name and waits for its one answer.
  Answered call(std::string command, std::string args = "{}") {
    auto p = std::make_shared<std::promise<Answered>>();
    auto f = p->get_future();
    router.dispatch(app::CommandCall{"main", std::move(command), std::move(args)},
                    [p](bool ok, std::string v) { p->set_value({ok, std::move(v)}); });
    return f.get();
  }
};

}  // namespace qb::testing
