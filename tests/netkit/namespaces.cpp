#include "netkit/namespaces.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "testing/temp.hpp"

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

// The cases a child's gtest JSON report counts as run (gtest counts a filtered-out case as not
// run), or -1 when there is no report.
int inner_cases_run(const std::filesystem::path& report) {
  std::ifstream in(report);
  if (!in) return -1;
  std::stringstream text;
  text << in.rdbuf();
  const std::string json = text.str();
  // The report's own totals come first: "tests" and then "disabled"; a case that did not run for
  // the filter is not listed at all.
  std::smatch m;
  if (!std::regex_search(json, m, std::regex(R"re("tests":\s*([0-9]+))re"))) return -1;
  return std::stoi(m[1].str());
}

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
  // The child's own report says how many of its cases ran: a filter that selects none (an inner
  // suite registered under another name) passes in gtest, and must not pass here.
  const qb::testing::TempDir report_dir("qb-inner");
  const auto report = report_dir / "report.json";
  run += " " + sh_quote(self) + " --gtest_brief=1 --gtest_filter=" + std::string(suite) + ".*" +
         " --gtest_output=json:" + sh_quote(report.string());
  if (GTEST_FLAG_GET(shuffle))
    run += " --gtest_shuffle --gtest_random_seed=" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  const std::string script = "set -e\n" + setup + "\n" + run + "\n";
  const std::string command =
      "unshare --user --map-root-user --net --mount --pid --fork --mount-proc sh -c " + sh_quote(script);
  const int rc = std::system(command.c_str());
  if (rc == -1 || !WIFEXITED(rc)) return -1;
  const int ran = inner_cases_run(report);
  std::printf("%d case%s of %.*s ran inside the namespaces\n", ran, ran == 1 ? "" : "s", static_cast<int>(suite.size()),
              suite.data());
  if (ran <= 0) {
    ADD_FAILURE() << "no case of " << suite << " ran inside the namespaces: is it registered under that name?";
    return -1;
  }
  return WEXITSTATUS(rc);
}

}  // namespace qb::netkit
