#pragma once
// Tests that need network namespaces of their own, for any user. An outer test runs this test
// binary again inside new user (mapped to root), network, mount and PID namespaces (`unshare
// --user --map-root-user --net --mount --pid`), so every process started there ends with it and
// nothing it does reaches the machine's own network. A setup script (sh) runs there first, then
// the inner tests, which exist only in that child: nothing is skipped anywhere.
//
//   void lan_rules() { ... }   // an inner test's body
//   const bool kInner = netkit::register_inner_tests("LanInner", __FILE__, __LINE__, {{"LanRules", &lan_rules}});
//   TEST(LanPeer, RulesInsideANetworkNamespace) {
//     EXPECT_EQ(netkit::run_inside("LanInner", "ip link set lo up"), 0);
//   }

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::netkit {

// Registers `tests` (name, body) as the tests of `suite` in the child run_inside starts for it,
// and nowhere else. True when registered.
using InnerTest = std::pair<const char*, void (*)()>;
bool register_inner_tests(const char* suite, const char* file, int line, std::vector<InnerTest> tests);

// Runs `setup` and then this binary's tests of `suite` in fresh namespaces, in this run's order
// (a shuffled run shuffles them too, with its seed); `env` is set for the tests. The child's
// exit status, or -1 when it did not run.
int run_inside(std::string_view suite, const std::string& setup,
               const std::vector<std::pair<std::string, std::string>>& env = {});

// `text` quoted for sh.
std::string sh_quote(std::string_view text);

}  // namespace qb::netkit
