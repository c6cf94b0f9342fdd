#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "lib/single_instance.hpp"
#include "testing/temp.hpp"

namespace qb::app {

TEST(SingleInstance, SecondStartHandsItsArgumentsToTheFirst) {
  testing::TempDir dir;
  auto sock = dir.path() / "app.sock";
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> got;
  std::string got_cwd;
  auto first = SingleInstance::acquire(sock, {"quibbet"}, "/", [&](std::vector<std::string> a, std::string cwd) {
    std::lock_guard g(mu);
    got = std::move(a);
    got_cwd = std::move(cwd);
    cv.notify_all();
  });
  ASSERT_TRUE(first && *first);
  auto second = SingleInstance::acquire(sock, {"quibbet", "--autostart"}, "/home/x", {});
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
  auto next = SingleInstance::acquire(sock, {}, "/", {});
  ASSERT_TRUE(next) << next.error().display();
  EXPECT_NE(*next, nullptr);
}

}  // namespace qb::app
