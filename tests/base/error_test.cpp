/*
 * Checks how an error gathers context on its way up: each added context becomes the message, and
 * the earlier texts follow it as causes, newest first.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "error/error.hpp"
#include "testing/temp.hpp"

namespace qb {

TEST(Error, DisplaysOuterContextFirstThenCauses) {
  Error e = Error("No space left on device").context("writing /x/settings.json.tmp").context("saving settings");
  EXPECT_EQ(e.display(), "saving settings: writing /x/settings.json.tmp: No space left on device");
  EXPECT_EQ(e.message(), "saving settings");
  EXPECT_EQ(e.causes(), (std::vector<std::string>{"writing /x/settings.json.tmp", "No space left on device"}));
}

TEST(Error, WritingIntoMissingFolderNamesPathAndOsText) {
  testing::TempDir dir;
  auto target = dir.path() / "gone" / "settings.json";
  // O_CREAT makes the file but not its parent folder, so the open fails with ENOENT, whose system
  // text ends the displayed error.
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_LT(fd, 0);
  Error e = os_error(errno).context(writing(target));
  EXPECT_EQ(e.display(), "writing " + target.string() + ": No such file or directory");
}

TEST(Error, WithContextLeavesSuccessAlone) {
  Result<int> ok = 5;
  EXPECT_EQ(*with_context(ok, "reading x"), 5);
  Result<int> bad = fail("boom");
  EXPECT_EQ(with_context(bad, "reading x").error().display(), "reading x: boom");
}

}  // namespace qb
