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
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "shell/single_instance.hpp"
#include "testing/temp.hpp"
#include "testing/time_scale.hpp"

extern char** environ;

namespace qb::shell {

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
  pid_t pid() const { return pid_; }
  void say(const std::string& text) { ASSERT_EQ(::write(stdin_, text.data(), text.size()), ssize_t(text.size())); }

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
  auto first = SingleInstance::acquire(sock, dir.path() / "data", {"quibbet"}, "/",
                                       [&](std::vector<std::string> a, std::string cwd) {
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
  ASSERT_TRUE(cv.wait_for(lk, qb::testing::scaled(std::chrono::seconds(5)), [&] { return !got.empty(); }));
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

// A holder that is alive but stopped takes a connection into its backlog and never reads it: a
// second start waits a while for its answer, then refuses, saying so, instead of claiming a
// hand-over; the holder, going on, does not act on the start that gave up.
TEST(SingleInstance, AStoppedHolderRefusesTheStartWithTheReason) {
  testing::TempDir dir;
  const auto sock = dir.path() / "run" / "app.sock";
  const auto data = dir.path() / "data";
  Peer holder(sock, data);
  ASSERT_EQ(holder.line(), "primary");
  ASSERT_EQ(::kill(holder.pid(), SIGSTOP), 0);
  // The signal is delivered later than kill returns: a holder still running could take the start.
  int status = 0;
  ASSERT_EQ(::waitpid(holder.pid(), &status, WUNTRACED), holder.pid());
  ASSERT_TRUE(WIFSTOPPED(status));
  HandOverRetry retry;
  retry.answer = std::chrono::milliseconds(300);
  auto second = SingleInstance::acquire(sock, data, {"quibbet", "gave-up"}, "/", {}, retry);
  ASSERT_EQ(::kill(holder.pid(), SIGCONT), 0);
  ASSERT_FALSE(second) << "claimed a hand-over to a stopped holder";
  EXPECT_EQ(second.error().display(),
            "another Quibbet is already running but does not answer (it may be stopped or hanging); close it, then "
            "start Quibbet again");

  // Running again, it takes the next start, and only that one.
  Peer next(sock, data, {"quibbet", "next"});
  EXPECT_EQ(next.line(), "handed over");
  EXPECT_EQ(holder.line(), "second quibbet next");
}

// The holder of the data folder takes its lock before it names its socket: a start in between
// keeps looking for it, in pauses that add up to the retry limit, and hands over once it answers;
// a holder that never names one refuses the start only when the pauses have run out.
TEST(SingleInstance, AStartWhileTheHolderHasNotNamedItsSocketYetHandsOverOnceItDoes) {
  testing::TempDir dir;
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  int held = ::open((data / SingleInstance::kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const auto holder_socket = dir.path() / "holder.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, holder_socket.c_str());
  int pauses = 0;
  HandOverRetry retry;
  // The holder, once it listens: takes the hand-over whole and says so.
  std::string handed;
  std::thread holder;
  retry.pause = [&](std::chrono::milliseconds) {
    // The holder gets to naming its socket while the start waits for the second time.
    if (++pauses != 2) return;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    holder = std::thread([&] {
      int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      char buf[64];
      ssize_t n;
      while ((n = ::read(c, buf, sizeof buf)) > 0) handed.append(buf, static_cast<std::size_t>(n));
      (void)::send(c, "+", 1, MSG_NOSIGNAL);
      ::close(c);
    });
    ASSERT_EQ(::pwrite(held, holder_socket.c_str(), holder_socket.native().size(), 0),
              static_cast<ssize_t>(holder_socket.native().size()));
  };
  auto second = SingleInstance::acquire(dir.path() / "run-b" / "app.sock", data, {"quibbet"}, "/home/x", {}, retry);
  if (holder.joinable()) holder.join();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, nullptr);
  EXPECT_EQ(pauses, 2);
  EXPECT_EQ(handed, std::string("/home/x\0quibbet\0", 16));
  ::close(listener);

  // Nobody named in the file answers any more: the start refuses once its pauses reach the limit.
  std::chrono::milliseconds waited{0};
  retry.limit = std::chrono::milliseconds(700);
  retry.pause = [&](std::chrono::milliseconds d) { waited += d; };
  auto refused = SingleInstance::acquire(dir.path() / "run-c" / "app.sock", data, {}, "/", {}, retry);
  ASSERT_FALSE(refused);
  EXPECT_EQ(waited, retry.limit);
  EXPECT_TRUE(refused.error().display().starts_with("another Quibbet is already running on the data folder"));
  ::close(held);
}

// Quit the app and start it again at once, twenty times: each start meets the last one still
// quitting, waits for it to go and runs, neither refused nor handed to the one that quits.
TEST(SingleInstance, AStartWhileTheLastOneQuitsRunsOnceItHasGone) {
  testing::TempDir dir;
  const auto sock = dir.path() / "run" / "app.sock";
  const auto data = dir.path() / "data";
  auto running = std::make_unique<Peer>(sock, data);
  ASSERT_EQ(running->line(), "primary");
  for (int round = 0; round < 20; ++round) {
    running->say("quit\n");
    ASSERT_EQ(running->line(), "leaving") << "round " << round;
    auto next = std::make_unique<Peer>(sock, data, std::vector<std::string>{"again"});
    ASSERT_EQ(running->line(), "told to wait") << "round " << round;
    running->close();
    ASSERT_EQ(next->line(), "primary") << "round " << round;
    running = std::move(next);
  }
}

// A holder that closes the start's connection without an answer is going away (it stops
// listening as it quits, and an ending process resets what it had not read): the start waits for
// the data folder, then runs.
TEST(SingleInstance, AHolderThatClosesTheConnectionIsWaitedForAndThenReplaced) {
  for (const bool read_first : {true, false}) {
    SCOPED_TRACE(read_first ? "closed after reading the start" : "closed unread (reset)");
    testing::TempDir dir;
    const auto sock = dir.path() / "app.sock";
    const auto data = dir.path() / "data";
    std::filesystem::create_directories(data);
    int held = ::open((data / SingleInstance::kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, sock.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    HandOverRetry retry;
    int pauses = 0;
    // The holder's process ends while the start waits: its lock goes.
    retry.pause = [&](std::chrono::milliseconds) {
      if (++pauses == 1) ::close(held);
    };
    Result<std::unique_ptr<SingleInstance>> got = fail("not started");
    std::thread start([&] { got = SingleInstance::acquire(sock, data, {"quibbet"}, "/", {}, retry); });
    int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(c, 0);
    if (read_first) {
      char buf[64];
      while (::read(c, buf, sizeof buf) > 0) {
      }
    } else {
      // Unread bytes make the close a reset.
      pollfd p{c, POLLIN, 0};
      ASSERT_EQ(::poll(&p, 1, -1), 1);
    }
    ::close(listener);
    ::unlink(sock.c_str());
    ::close(c);
    start.join();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_NE(*got, nullptr);
    EXPECT_GE(pauses, 1);
  }
}

// Pairs of starts at the same moment, on one data folder each, from one session or from two:
// in every pair one runs and the other hands over to it.
TEST(SingleInstance, SimultaneousStartsAlwaysEndInAHandOver) {
  constexpr int kPairs = 24;
  testing::TempDir dir;
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < kPairs; ++i) {
    const auto pair = dir.path() / std::to_string(i);
    const bool one_session = i % 2 == 0;
    peers.push_back(
        std::make_unique<Peer>(pair / "run-a" / "app.sock", pair / "data", std::vector<std::string>{"first"}));
    peers.push_back(std::make_unique<Peer>(pair / (one_session ? "run-a" : "run-b") / "app.sock", pair / "data",
                                           std::vector<std::string>{"second"}));
  }
  for (int i = 0; i < kPairs; ++i) {
    Peer& a = *peers[2 * i];
    Peer& b = *peers[2 * i + 1];
    // The primary may tell of the start handed to it before it says it runs.
    const std::string first = a.line(), second = b.line();
    const bool a_runs = second == "handed over";
    ASSERT_EQ(a_runs ? second : first, "handed over") << "pair " << i << ": " << first << " / " << second;
    Peer& primary = a_runs ? a : b;
    std::set<std::string> told{a_runs ? first : second, primary.line()};
    EXPECT_EQ(told, (std::set<std::string>{"primary", a_runs ? "second second" : "second first"})) << "pair " << i;
  }
  for (auto& p : peers) p->close();
}

}  // namespace qb::shell
