#include "tts/runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "testing/eventually.hpp"
#include "testing/temp.hpp"

namespace qb::tts {
namespace {

struct Failure {
  const char* script;
  const ScriptUse* use;
  const char* error;
};

TEST(RunLimitedScript, FailuresCarryTheTextsOfTheirUse) {
  const Failure cases[] = {
      {"printf '  word\\n' >&2; exit 1\n", &kVoiceListUse, "listing voices failed: word"},
      {"exit 1\n", &kSpeechUse, "speech synthesis failed: "},
      {"printf 'bad \\377 byte' >&2; exit 3\n", &kSpeechUse, "speech synthesis failed: bad \xEF\xBF\xBD byte"},
      {"kill -9 $$\n", &kSpeechUse, "speech synthesis failed: "},
  };
  for (const auto& c : cases) {
    auto r = run_limited_script(speech_command(), c.script, *c.use);
    ASSERT_FALSE(r) << c.script;
    EXPECT_EQ(r.error().display(), c.error) << c.script;
  }
}

TEST(RunLimitedScript, ChildHoldsOnlyItsThreeStandardDescriptors) {
  // What another thread may hold open at the moment of the start: libcurl's resolver opens
  // such a pair, without close-on-exec, for every transfer.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  auto r = run_limited_script(speech_command(), "ls -1 /proc/self/fd\n", kSpeechUse);
  ::close(pair[0]);
  ::close(pair[1]);
  ASSERT_TRUE(r) << r.error().display();
  // 3 is the listing's own handle on the folder.
  EXPECT_EQ(r->out, "0\n1\n2\n3\n");
}

TEST(RunLimitedScript, MissingProgramIsAStartFailure) {
  SpeechCommand missing{"qb-no-such-speech-program", {}, {}};
  auto r = run_limited_script(missing, "exit 0\n", kVoiceListUse);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("running espeak-ng voice list: ")) << r.error().display();
  EXPECT_EQ(r.error().causes().size(), 1u);
}

TEST(RunLimitedScript, SuccessIgnoresStandardErrorAndCollectsLargeOutputOnBothPipes) {
  // A child that fills one pipe while the other is not read would block forever.
  auto r = run_limited_script(speech_command(),
                              "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; echo note >&2; exit 0\n",
                              kSpeechUse);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->exit_code, 0u);
  EXPECT_EQ(r->out.size(), 1048576u);
  EXPECT_EQ(r->err.size(), 1048576u + 5);
}

TEST(RunLimitedScript, VariablesReachOnlyTheChildUnchanged) {
  const std::string text = "it's \"$HOME\"; rm -rf /\n`id` $(id) -wout.wav";
  SpeechCommand command = speech_command();
  command.env = {{"QB_RUNNER_TEXT", text}, {"HOME", "/nowhere"}};
  auto r = run_limited_script(command, "printf '%s|%s' \"$QB_RUNNER_TEXT\" \"$HOME\"\n", kSpeechUse);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->out, text + "|/nowhere");
  EXPECT_EQ(std::getenv("QB_RUNNER_TEXT"), nullptr);
  EXPECT_STRNE(std::getenv("HOME"), "/nowhere");
}

// Gone, or a zombie waiting for its new parent: either way it no longer runs.
bool process_runs(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A killed process takes a moment to go: waits (bounded) until it no longer runs.
bool ends(pid_t pid) {
  return qb::testing::eventually([&] { return !process_runs(pid); }, std::chrono::seconds(5),
                                 std::chrono::milliseconds(5));
}

TEST(RunLimitedScript, TimeOutKillsTheChildAndItsChildren) {
  qb::testing::TempDir dir("qb-tts-runner");
  auto pids = dir / "pids";
  std::string script = "sleep 60 & echo $$ $! > '" + pids.string() + "'; wait\n";
  auto r = run_limited_script(speech_command(), script, kSpeechUse, std::chrono::milliseconds(3000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "text-to-speech took longer than 20 seconds");
  std::ifstream in(pids);
  pid_t shell = 0, sleeper = 0;
  in >> shell >> sleeper;
  ASSERT_GT(shell, 0) << "the stand-in did not start within the limit";
  EXPECT_TRUE(ends(shell));
  EXPECT_TRUE(ends(sleeper));
}

}  // namespace
}  // namespace qb::tts
