// The pages' calls made while setup still runs wait for it and then go on in their order.

#include <gtest/gtest.h>

#include "shell/startup_gate.hpp"

namespace qb::shell {
namespace {

struct Recorder : state::CommandDispatcher {
  std::vector<std::string> seen;
  void dispatch(state::CommandCall call, state::CommandReply reply) override {
    seen.push_back(call.command);
    reply(true, "null");
  }
};

TEST(StartupGate, HoldsCallsUntilOpenThenPassesThemOnInOrder) {
  Recorder next;
  StartupGate gate(next);
  int answered = 0;
  auto call = [&](std::string name) {
    gate.dispatch(state::CommandCall{"main", std::move(name), "{}"}, [&](bool, std::string) { ++answered; });
  };
  call("get_library");
  call("get_settings");
  EXPECT_TRUE(next.seen.empty());
  EXPECT_EQ(answered, 0);
  gate.open();
  call("get_status");
  EXPECT_EQ(next.seen, (std::vector<std::string>{"get_library", "get_settings", "get_status"}));
  EXPECT_EQ(answered, 3);
}

// A page that keeps calling before setup is done does not grow the held list without end, and
// the router still sees its calls in the order they were made.
TEST(StartupGate, BeyondItsBoundTheOldestGoOnFirstAndOrderHolds) {
  Recorder next;
  StartupGate gate(next);
  std::vector<std::string> sent;
  for (std::size_t i = 0; i < StartupGate::kMaxHeld + 2; ++i) {
    sent.push_back("c" + std::to_string(i));
    gate.dispatch(state::CommandCall{"main", sent.back(), "{}"}, [](bool, std::string) {});
  }
  EXPECT_EQ(next.seen, (std::vector<std::string>{"c0", "c1"}));
  gate.open();
  gate.dispatch(state::CommandCall{"main", "after", "{}"}, [](bool, std::string) {});
  sent.push_back("after");
  EXPECT_EQ(next.seen, sent);
}

}  // namespace
}  // namespace qb::shell
