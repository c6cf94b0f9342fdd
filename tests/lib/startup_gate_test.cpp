// The pages' calls made while setup still runs wait for it and then go on in their order.

#include <gtest/gtest.h>

#include "lib/startup_gate.hpp"

namespace qb::app {
namespace {

struct Recorder : CommandDispatcher {
  std::vector<std::string> seen;
  void dispatch(CommandCall call, CommandReply reply) override {
    seen.push_back(call.command);
    reply(true, "null");
  }
};

TEST(StartupGate, HoldsCallsUntilOpenThenPassesThemOnInOrder) {
  Recorder next;
  StartupGate gate(next);
  int answered = 0;
  auto call = [&](std::string name) { gate.dispatch(CommandCall{"main", std::move(name), "{}"}, [&](bool, std::string) { ++answered; }); };
  call("get_library");
  call("get_settings");
  EXPECT_TRUE(next.seen.empty());
  EXPECT_EQ(answered, 0);
  gate.open();
  call("get_status");
  EXPECT_EQ(next.seen, (std::vector<std::string>{"get_library", "get_settings", "get_status"}));
  EXPECT_EQ(answered, 3);
}

// A page that keeps calling before setup is done does not grow the held list without end.
TEST(StartupGate, PassesOnCallsBeyondItsBoundAtOnce) {
  Recorder next;
  StartupGate gate(next);
  for (std::size_t i = 0; i < StartupGate::kMaxHeld + 2; ++i)
    gate.dispatch(CommandCall{"main", "c" + std::to_string(i), "{}"}, [](bool, std::string) {});
  EXPECT_EQ(next.seen.size(), 2u);
  gate.open();
  EXPECT_EQ(next.seen.size(), StartupGate::kMaxHeld + 2);
  EXPECT_EQ(next.seen[2], "c0");
}

}  // namespace
}  // namespace qb::app
