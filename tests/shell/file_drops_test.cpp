/*
 * Checks that dropped URIs become decoded local paths, and that those paths become the JSON
 * payload of a drop event.
 */
#include "shell/file_drops.hpp"

#include <gtest/gtest.h>

namespace qb::shell {

TEST(FileDrops, LocalFilesOfTheUriListBecomeThePayloadsPaths) {
  // The web address and the plain text are skipped; so is `caf%E9`, since a lone E9 byte is not
  // UTF-8.
  auto paths = paths_from_uris({"file:///home/me/My%20Sounds/boom%21.wav", "https://example.com/a.gif",
                                "file:///tmp/%E2%9C%A8.gif", "not a uri", "file:///tmp/caf%E9.wav"});
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/me/My Sounds/boom!.wav", "/tmp/\xE2\x9C\xA8.gif"}));
  EXPECT_EQ(drop_event_payload(paths), R"({"type":"drop","paths":["/home/me/My Sounds/boom!.wav","/tmp/✨.gif"]})");
  EXPECT_EQ(drop_event_payload({"/a\"b"}), R"({"type":"drop","paths":["/a\"b"]})");
}

}  // namespace qb::shell
