#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "lib/single_instance.hpp"
#include "testing/temp.hpp"

extern char** environ;

namespace qb::app {

namespace {

// Another start of the app (as far as the single-instance check) in a process of its own; it
// says on a line what came of it and, as the primary, stays until it is closed.
class Peer {
 public:
  Peer(const std::filesystem::path& socket, const std::filesystem::path& data, std::vector<std::string> args = {}) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<std::string> words{QB_INSTANCE_PEER, socket.string(), data.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Peer() { close(); }

  // The next line it prints; "" when it ends without one (or after a minute, a hung peer).
  std::string line() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) return "";
      char buf[512];
      ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) return "";
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Ends it and waits for it, so its files may go.
  void close() {
    if (pid_ <= 0) return;
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    ::close(stdout_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  std::string buffer_;
};

}  // namespace

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
  testing::TempDir dir;
  auto sock = dir.path() / "app.sock";
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  std::string got_cwd;
  auto first = SingleInstance::acquire(sock, dir.path() / "data", {"quibbet"}, "/", [&](std::vector<std::string> a, std::string cwd) {
    std::lock_guard g(mu);
    got = std::move(a);
    got_cwd = std::move(cwd);
    cv.notify_all();
  });
  ASSERT_TRUE(first && *first);
  auto second = SingleInstance::acquire(sock, dir.path() / "data", {"quibbet", "--autostart"}, "/home/x", {});
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<std::string>{"quibbet", "--autostart"}));
  EXPECT_EQ(got_cwd, "/home/x");
}

TEST(SingleInstance, StaleSocketFromACrashedRunIsTakenOver) {
  testing::TempDir dir;
  auto sock = dir.path() / "app.sock";
  // A socket file left behind by a killed process: bound, never unlinked, nobody listening.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(sock));
  auto next = SingleInstance::acquire(sock, dir.path() / "data", {}, "/", {});
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_NE(*next, nullptr);
}

// Two sessions (each with its own runtime folder, so its own socket) on one data folder: the
// later start finds the first through the data folder's lock and hands over to it; once the
// first has ended, a start there becomes the primary.
TEST(SingleInstance, StartsOnOneDataFolderFromTwoSessionsHandOver) {
  testing::TempDir dir;
  const auto data = dir.path() / "data";
  Peer first(dir.path() / "run-a" / "app.sock", data);
  ASSERT_EQ(first.line(), "primary");
  Peer second(dir.path() / "run-b" / "app.sock", data, {"quibbet", "--autostart"});
  EXPECT_EQ(second.line(), "handed over");
  EXPECT_EQ(first.line(), "second quibbet --autostart");
  second.close();
  first.close();
  auto next = SingleInstance::acquire(dir.path() / "run-b" / "app.sock", data, {}, "/", {});
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_NE(*next, nullptr);
}

// A holder of the data folder that cannot be reached (it named no socket) keeps a second start
// from running on the folder at all, with the reason.
TEST(SingleInstance, ADataFolderHeldByAnUnreachableProcessRefusesTheStart) {
  testing::TempDir dir;
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  int held = ::open((data / SingleInstance::kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Peer other(dir.path() / "run-b" / "app.sock", data);
  EXPECT_EQ(other.line(), "refused another Quibbet is already running on the data folder " + data.string() +
                              " and does not answer; close it, then start Quibbet again");
  ::close(held);
}

}  // namespace qb::app
