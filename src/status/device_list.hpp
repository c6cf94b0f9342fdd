#pragma once
// The audio devices as the windows see them: one entry per device, and the configured device
// names that are not present. Compared field by field, list elements in order.

#include <string>
#include <vector>

namespace qb {

struct AudioDevice {
  std::string name;
  bool is_default = false;
  bool is_virtual = false;
  bool operator==(const AudioDevice&) const = default;
};

struct DeviceList {
  std::vector<AudioDevice> outputs;
  std::vector<AudioDevice> inputs;
  std::vector<std::string> missing;
  // The sound server cannot be listed (restarting, gone): the lists are the last it gave, and
  // plays on them wait a moment for its return.
  bool server_away = false;
  bool operator==(const DeviceList&) const = default;
};

}  // namespace qb
