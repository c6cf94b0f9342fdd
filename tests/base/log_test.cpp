/*
 * Checks that a record gets its target from the module name and reaches standard output, the log
 * file and an in-memory capture, while debug records are dropped.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "log/log.hpp"
#include "testing/temp.hpp"

namespace qb {

TEST(Log, TargetsAreNamedAfterTheModule) {
  EXPECT_EQ(log::target_name("store"), "app_lib::store");
  EXPECT_EQ(log::target_name(""), "app_lib");
}

TEST(Log, RecordReachesStandardOutputFileAndCapture) {
  testing::TempDir dir;
  auto file = dir.path() / "logs" / "quibbet.log";
  // Nothing here creates the logs folder beforehand, so opening the file has to.
  log::open_file(file);
  log::Capture cap;
  ::testing::internal::CaptureStdout();
  log::warn("store", "store: moving aside {}", "library.json");
  log::info("store", "store: below warn is kept too");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[app_lib::store] store: moving aside library.json"), std::string::npos) << out;
  EXPECT_NE(testing::read_file(file).find("store: moving aside library.json"), std::string::npos);
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].target, "app_lib::store");
  EXPECT_TRUE(cap.contains(log::Level::warn, "moving aside"));
  // Level and text must match in the same record: this text was captured, but at info.
  EXPECT_FALSE(cap.contains(log::Level::warn, "below warn"));
}

TEST(Log, DebugIsBelowTheThreshold) {
  log::Capture cap;
  log::debug("engine", "engine: noisy");
  EXPECT_TRUE(cap.records().empty());
}

}  // namespace qb
