#include <gtest/gtest.h>

#include "audio/device_layer.hpp"

namespace qb::audio {
namespace {

DeviceInfo device(std::string id, std::string name, bool output, std::vector<std::string> former = {}) {
  DeviceInfo d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.output = output;
  d.input = !output;
  d.former_names = std::move(former);
  return d;
}

// A setting's name finds the device bearing it now, else the one device that bore it earlier.
TEST(FindDevice, ByTheNameNowElseByTheOneThatBoreIt) {
  const std::vector<DeviceInfo> all = {
      device("a", "Stream", true, {"Stream Out"}),
      device("b", "Stream Out", false),  // an input: no output's name
      device("c", "Null Output", true, {"Monitor"}),
      device("d", "qb Audio/Sink sink", true, {"Monitor", "Old"}),
      device("e", "Old", true),  // bears it now: wins over a former bearer
  };
  struct Case {
    const char* name;
    Direction d;
    const char* id;  // nullptr: none
  };
  const Case cases[] = {
      {"Stream", Direction::output, "a"},
      {"Stream Out", Direction::output, "a"},
      {"Stream Out", Direction::input, "b"},
      {"Monitor", Direction::output, nullptr},
      {"Old", Direction::output, "e"},
      {"Never", Direction::output, nullptr},
      {"stream out", Direction::output, nullptr},
  };
  for (const auto& c : cases) {
    const DeviceInfo* found = find_device(all, c.name, c.d);
    EXPECT_EQ(found ? found->id : "<none>", c.id ? c.id : "<none>") << c.name;
  }
}

}  // namespace
}  // namespace qb::audio
