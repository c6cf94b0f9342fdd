#include "audio/device_layer.hpp"

#include <algorithm>

namespace qb::audio {

const DeviceInfo* find_device(const std::vector<DeviceInfo>& all, const std::string& name, Direction d) {
  auto of_direction = [d](const DeviceInfo& dev) { return d == Direction::output ? dev.output : dev.input; };
  for (const auto& dev : all)
    if (of_direction(dev) && dev.name && *dev.name == name) return &dev;
  const DeviceInfo* found = nullptr;
  for (const auto& dev : all) {
    if (!of_direction(dev) ||
        std::find(dev.former_names.begin(), dev.former_names.end(), name) == dev.former_names.end())
      continue;
    if (found && found->id != dev.id) return nullptr;
    found = &dev;
  }
  return found;
}

}  // namespace qb::audio
