// The update restart run for real: a process with the server listening and a page connected
// execs the new build, which must get the same arguments, inherit no descriptor and be able to
// bind the port; a restart that cannot exec is reported and the old process keeps serving.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "testing/temp.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Ran {
  int code = -1;
  std::string out;
};

// Runs the probe with `args`, its temporary folders and its output in `dir`, and waits for it.
Ran run_probe(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), QB_RESTART_PROBE);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"TMPDIR=" + dir.string()};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("TMPDIR=")) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto out = dir / "out.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  Ran ran;
  if (rc != 0) return ran;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The probe's log lines share the output; the reports are the rest.
  std::istringstream lines(qb::testing::read_file(out));
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("[")) ran.out += line + "\n";
  return ran;
}

TEST(UpdateRestart, TheNewBuildGetsTheArgumentsNoDescriptorAndThePort) {
  qb::testing::TempDir dir("qb-restart");
  auto ran = run_probe(dir.path(), {QB_RESTART_STANDIN, dir.path().string(), "--autostart", "two words"});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, std::string("args: ") + QB_RESTART_PROBE + " " + QB_RESTART_STANDIN + " " + dir.path().string() +
                         " --autostart two words\nfds:\nbind: ok\n");
  EXPECT_NE(qb::testing::read_file(dir / "quibbet.log").find("probe: started"), std::string::npos);
}

TEST(UpdateRestart, AFailedExecIsReportedAndTheOldProcessKeepsServing) {
  qb::testing::TempDir dir("qb-restart");
  auto missing = dir / "missing";
  auto ran = run_probe(dir.path(), {missing.string(), dir.path().string()});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, "restarting " + missing.string() + ": No such file or directory\nserving: 200\n");
}

}  // namespace
