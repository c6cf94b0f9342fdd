/*
 * Checks how the audio states of several overlay pages fold into one: no value for an empty list,
 * otherwise the state that ranks worst.
 */
#include <gtest/gtest.h>

#include "server/ports.hpp"

namespace qb::server {
namespace {
TEST(OverlayAudio, WorstStateWins) {
  using V = std::vector<std::string>;
  EXPECT_EQ(summarize_overlay_audio(V{}), std::nullopt);
  EXPECT_EQ(summarize_overlay_audio(V{"running"}), "running");
  EXPECT_EQ(summarize_overlay_audio(V{"running", "suspended"}), "suspended");
  EXPECT_EQ(summarize_overlay_audio(V{"suspended", "running", "closed"}), "closed");
  EXPECT_EQ(summarize_overlay_audio(V{"closed", "unavailable"}), "unavailable");  // same rank: the last id
  // The capital survives: a lone state comes back as given, neither lowercased nor dropped.
  EXPECT_EQ(summarize_overlay_audio(V{"Running"}), "Running");
}
}  // namespace
}  // namespace qb::server
