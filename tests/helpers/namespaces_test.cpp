// The namespace runner reports the inner cases it ran, and a run of none fails.

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "netkit/namespaces.hpp"

namespace qb::netkit {
namespace {

// Inside, the user namespace maps this user to root.
void mapped_to_root() { EXPECT_EQ(::getuid(), 0u); }

const bool kInner = register_inner_tests("HelpersInner", __FILE__, __LINE__, {{"MappedToRoot", &mapped_to_root}});

TEST(RunInside, RunsTheInnerCases) { EXPECT_EQ(run_inside("HelpersInner", "ip link set lo up"), 0); }

// An inner suite registered under another name than the one run: the child's filter selects
// nothing and gtest passes it. (The child's summary of no case would fail this entry itself, as
// it should anywhere else: it goes to /dev/null.)
TEST(RunInside, FailsWhenNoInnerCaseRan) {
  std::fflush(stdout);
  const int out = ::fcntl(1, F_DUPFD_CLOEXEC, 0);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  ASSERT_GE(null, 0);
  ::dup2(null, 1);
  int rc = 0;
  EXPECT_NONFATAL_FAILURE(rc = run_inside("HelpersInnr", "true"), "no case of HelpersInnr ran");
  std::fflush(stdout);
  ::dup2(out, 1);
  ::close(out);
  ::close(null);
  EXPECT_NE(rc, 0);
}

}  // namespace
}  // namespace qb::netkit
