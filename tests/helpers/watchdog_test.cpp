// The C++ suites' watchdog: a case stuck in a wait fails inside the entry's time by name, with
// the wait's place, a backtrace of every thread of the test process and of the peer it started,
// its folder kept; the peer ends with it.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "testing/eventually.hpp"
#include "testing/process.hpp"
#include "testing/temp.hpp"

namespace qb::testing {
namespace {

using namespace std::chrono_literals;

// The stalled case, present only in the run below that asks for it.
class Stall : public ::testing::Test {
  void TestBody() override {
    TempDir dir("qb-stall");
    write_file(dir / "evidence.txt", "what the case wrote");
    spawn({"sleep", "600"}, {});
    eventually([] { return false; }, 1h);
  }
};
[[maybe_unused]] const bool kStallRegistered =
    std::getenv("QB_WATCHDOG_STALL") &&
    (::testing::RegisterTest("WatchdogStall", "WaitsOnAStepThatNeverComes", nullptr, nullptr, __FILE__, __LINE__,
                             []() -> ::testing::Test* { return new Stall; }),
     true);

TEST(Watchdog, FailsAStalledCaseByNameInsideTheEntrysTime) {
  TempDir dir("qb-watchdog");
  const auto out = dir / "out.txt";
  // ctest's kill at the entry's time: `timeout` kills the run, which shows as 137.
  const std::string cmd = "QB_WATCHDOG_STALL=1 QUIBBET_TEST_TIMEOUT=25 QUIBBET_TEST_NAME=stall QUIBBET_ARTEFACTS=" +
                          (dir / "artefacts").string() + " timeout -s KILL 25 /proc/" + std::to_string(::getpid()) +
                          "/exe --gtest_filter=WatchdogStall.* > " + out.string() + " 2>&1";
  const int status = std::system(cmd.c_str());
  const std::string text = read_file(out);
  ASSERT_TRUE(WIFEXITED(status)) << text;
  EXPECT_EQ(WEXITSTATUS(status), 1) << text;
  EXPECT_NE(text.find("[  FAILED  ] WatchdogStall.WaitsOnAStepThatNeverComes: the entry's time (25 s) ran out"),
            std::string::npos)
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("still waiting on:\n  the wait at [^\n]*watchdog_test.cpp:2[0-9]")))
      << text;
  EXPECT_TRUE(std::regex_search(text, std::regex("backtrace of this test process[^]*Thread 1 "))) << text;
  std::smatch peer;
  ASSERT_TRUE(std::regex_search(text, peer, std::regex("backtrace of sleep \\(([0-9]+)\\)\n[^]*Thread 1 "))) << text;
  EXPECT_TRUE(eventually([&] { return ::kill(std::stoi(peer[1]), 0) != 0; })) << "the peer outlived the case";
  std::smatch kept;
  ASSERT_TRUE(std::regex_search(text, kept, std::regex("is kept in ([^\n]+)"))) << text;
  EXPECT_EQ(read_file(std::filesystem::path(kept[1].str()) / "evidence.txt"), "what the case wrote");
  EXPECT_NE(read_file(std::filesystem::path(kept[1].str()) / "watchdog-report.txt").find("Thread 1 "),
            std::string::npos);
}

}  // namespace
}  // namespace qb::testing
