#include <gtest/gtest.h>

#include <set>

#include "commands/table.hpp"

namespace qb::commands {
namespace {

// Two groups claiming one name would leave the second row unreachable.
TEST(CommandTable, EveryNameIsClaimedOnce) {
  std::set<std::string_view> seen;
  for (const auto& row : command_table()) EXPECT_TRUE(seen.insert(row.name).second) << row.name;
}

}  // namespace
}  // namespace qb::commands
