// The pure rules of the connection and the device credential file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "live/connection.hpp"
#include "live/credentials.hpp"
#include "testing/temp.hpp"

namespace qb::live {
namespace {

using namespace std::chrono_literals;

// Checks the rules for the socket address, the reconnect delay and header values as plain calls,
// and the device credentials against a real file in a temporary directory. The address rule strips
// all trailing slashes before adding the path. It matches the scheme in lower case only, so HTTPS
// or a bare host passes through unchanged.
TEST(Connection, SocketAddresses) {
  struct Case {
    const char* base;
    const char* url;
  };
  const Case cases[] = {{"https://api.tips.example//", "wss://api.tips.example/api/live"},
                        {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/api/live"},
                        {"HTTPS://api.tips.example", "HTTPS://api.tips.example/api/live"},
                        {"api.tips.example/", "api.tips.example/api/live"}};
  for (const auto& c : cases) EXPECT_EQ(live_socket_url(c.base), c.url) << c.base;
}

TEST(Connection, BackOffDelays) {
  struct Case {
    std::uint32_t attempt;
    double jitter;
    rt::Duration delay;
    std::uint32_t next;
  };
  // The base is 2^attempt seconds, capped at 30, times 0.7 + 0.6 * jitter, with jitter held to
  // 0..1. Attempt 3 with jitter 1.5 gives 8 s * 1.3 = 10.4 s. The counter stops at 16, so even
  // UINT32_MAX does not wrap.
  const Case cases[] = {{0, 0.0, 700ms, 1}, {0, 1.0, 1300ms, 1},       {4, 0.0, 11200ms, 5}, {4, 1.0, 20800ms, 5},
                        {5, 0.0, 21s, 6},   {16, 1.0, 39s, 16},        {3, 1.5, 10400ms, 4}, {3, -0.2, 5600ms, 4},
                        {64, 0.5, 30s, 16}, {UINT32_MAX, 0.5, 30s, 16}};
  for (const auto& c : cases) {
    // reconnect_delay advances the counter it is given, so it gets a copy.
    std::uint32_t a = c.attempt;
    auto d = reconnect_delay(a, c.jitter);
    EXPECT_NEAR(std::chrono::duration<double>(d).count(), std::chrono::duration<double>(c.delay).count(), 1e-6)
        << c.attempt << " " << c.jitter;
    EXPECT_EQ(a, c.next) << c.attempt;
  }
}

TEST(Connection, HeaderValues) {
  // Tabs and bytes above 0x7f pass; a newline or DEL does not.
  EXPECT_TRUE(valid_header_value("Device a:b\t\xc3\xa9"));
  EXPECT_FALSE(valid_header_value("Device a:b\n"));
  EXPECT_FALSE(valid_header_value(std::string("Device\x7f", 7)));
}

TEST(DeviceCredentials, MadeOnceKeptPrivateAndOffWithoutAnAddress) {
  qb::testing::TempDir dir;
  DeviceCredentials creds(dir.path(), "https://api.tips.example");
  auto first = creds.device_authorization();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->starts_with("Device "));
  EXPECT_EQ(creds.device_authorization(), first);
  // A second object on the same directory gets the same value, so it comes from the file.
  EXPECT_EQ(DeviceCredentials(dir.path(), "https://api.tips.example").device_authorization(), first);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "trune-device.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  int changes = 0;
  creds.on_change([&] { ++changes; });
  // The device's own key, which must return once the override is cleared.
  auto own = creds.current_account_key();
  ASSERT_TRUE(creds.set_account_key("acct-2"));
  EXPECT_EQ(creds.current_account_key(), "acct-2");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(DeviceCredentials(dir.path(), "https://api.tips.example").current_account_key(), "acct-2");
  ASSERT_TRUE(creds.set_account_key(std::nullopt));
  EXPECT_EQ(creds.current_account_key(), own);

  // Read once and kept: asking again (every 200 ms while a tip plays) does not touch the file.
  qb::testing::write_file(dir / "trune-device.json", "damaged");
  EXPECT_EQ(creds.device_authorization(), first);
  EXPECT_EQ(creds.current_account_key(), own);
  EXPECT_EQ(qb::testing::read_file(dir / "trune-device.json"), "damaged");

  DeviceCredentials off(dir.path(), "");
  EXPECT_FALSE(off.device_authorization());
  EXPECT_FALSE(off.api_base());
}

}  // namespace
}  // namespace qb::live
