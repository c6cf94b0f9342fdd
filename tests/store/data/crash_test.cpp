// A writer killed with SIGKILL in the middle of a stream of saves leaves every store file
// whole: the next start reads each one without moving anything aside.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "fixture.hpp"
#include "log/log.hpp"

namespace qb::store::testing {
namespace {

class CrashTest : public StoreTest {};

// Saves settings and cards (large enough that a write takes a while) until killed.
[[noreturn]] void run_writer(const fs::path& dir, int ready_fd) {
  auto opened = store_open(dir);
  if (!opened) _exit(2);
  Store& store = **opened;
  const std::string filler(2000, 'f');
  bool told = false;
  for (std::uint64_t i = 0;; ++i) {
    const std::string mark = "v" + std::to_string(i);
    auto s = modify_settings(store, [&](Settings& x) {
      x.analytics_install = mark;
      x.tts.blocked_words.assign(20, filler);
    });
    if (!s) _exit(3);
    Item it;
    it.id = "card-" + std::to_string(i % 40);
    it.name = mark;
    it.tags.assign(10, filler);
    if (!store_save_item(store, it)) _exit(4);
    if (!told) {
      told = true;
      char c = 'x';
      if (::write(ready_fd, &c, 1) != 1) _exit(5);
    }
  }
}

// QUIBBET_DURABILITY_FULL=1 (scripts/durability) kills 200 writers instead of 8.
TEST_F(CrashTest, KilledWriterLeavesOldOrNewCompleteFiles) {
  std::mt19937 rng(12345);
  int mid_save = 0;
  const int rounds = std::getenv("QUIBBET_DURABILITY_FULL") ? 200 : 8;
  int round = 0;
  // At least `rounds` rounds, and more until one kill has landed inside a save.
  for (; round < rounds || (mid_save == 0 && round < 60); ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      run_writer(data(), fds[1]);
    }
    ::close(fds[1]);
    char c;
    ASSERT_EQ(::read(fds[0], &c, 1), 1) << "writer did not start";
    ::close(fds[0]);
    ::usleep(std::uniform_int_distribution<useconds_t>(1000, 30000)(rng));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself with " << WEXITSTATUS(status);

    if (exists("settings.json.tmp") || exists("library.json.tmp")) ++mid_save;
    log::Capture logs;
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(logs.count(log::Level::warn, "is corrupt"), 0u);
    auto settings = store_get_settings(*store);
    EXPECT_EQ(settings.analytics_install.front(), 'v');
    EXPECT_EQ(settings.tts.blocked_words.size(), 20u);
    auto items = store_get_items(*store);
    ASSERT_FALSE(items.empty());
    for (const auto& i : items) EXPECT_EQ(i.tags.size(), 10u);
  }
  // A leftover .tmp shows the kill landed inside a save at least once.
  EXPECT_GT(mid_save, 0);
  std::printf("hard kills: %d, inside a save: %d\n", round, mid_save);
}

}  // namespace
}  // namespace qb::store::testing
