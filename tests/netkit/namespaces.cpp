#include "netkit/namespaces.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace qb::netkit {

namespace {

constexpr const char* kInner = "QB_TEST_INNER_SUITE";

class Inner : public ::testing::Test {
 public:
  explicit Inner(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

}  // namespace

bool register_inner_tests(const char* suite, const char* file, int line, std::vector<InnerTest> tests) {
  const char* running = std::getenv(kInner);
  if (!running || std::string_view(running) != suite) return false;
  for (const auto& [name, body] : tests)
    ::testing::RegisterTest(suite, name, nullptr, nullptr, file, line,
                            [body = body]() -> ::testing::Test* { return new Inner(body); });
  return true;
}

std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run_inside(std::string_view suite, const std::string& setup,
               const std::vector<std::pair<std::string, std::string>>& env) {
  char self[4096];
  const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return -1;
  self[len] = 0;
  std::string run = "exec env " + std::string(kInner) + "=" + std::string(suite);
  for (const auto& [name, value] : env) run += " " + name + "=" + sh_quote(value);
  run += " " + sh_quote(self) + " --gtest_brief=1 --gtest_filter=" + std::string(suite) + ".*";
  if (GTEST_FLAG_GET(shuffle))
    run += " --gtest_shuffle --gtest_random_seed=" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  const std::string script = "set -e\n" + setup + "\n" + run + "\n";
  const std::string command =
      "unshare --user --map-root-user --net --mount --pid --fork --mount-proc sh -c " + sh_quote(script);
  const int rc = std::system(command.c_str());
  if (rc == -1 || !WIFEXITED(rc)) return -1;
  return WEXITSTATUS(rc);
}

}  // namespace qb::netkit
