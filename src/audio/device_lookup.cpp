/*
 * Matches a device name from a setting to a listed device, and remembers for the whole process
 * which names each device id has borne. Noting a list copies a device's earlier names into its
 * entry; the lookup then reads only that entry, so it takes no lock. One mutex guards the shared
 * book.
 */
#include "audio/device_layer.hpp"

#include <algorithm>
#include <map>
#include <mutex>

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
    // The same id listed twice still counts as one device; only a second id makes the name
    // ambiguous.
    if (found && found->id != dev.id) return nullptr;
    found = &dev;
  }
  return found;
}

namespace {

struct NameBook {
  std::mutex mu;
  std::map<std::string, std::vector<std::string>> seen;  // oldest first, the current name last
};
NameBook& book() {
  static NameBook b;
  return b;
}
std::string key(bool output, const std::string& id) { return (output ? "o:" : "i:") + id; }

}  // namespace

void note_device_names(std::vector<DeviceInfo>& list) {
  auto& b = book();
  std::lock_guard g(b.mu);
  for (auto& d : list) {
    if (!d.name) continue;
    auto& names = b.seen[key(d.output, d.id)];
    // Taken out before the copy, so the current name is not its own former name: after A, B and A
    // again, the former names are just B.
    std::erase(names, *d.name);
    d.former_names = names;
    names.push_back(*d.name);
  }
}

void note_former_name(Direction d, const std::string& id, const std::string& name) {
  auto& b = book();
  std::lock_guard g(b.mu);
  auto& names = b.seen[key(d == Direction::output, id)];
  // Goes in front because the last place belongs to the current name.
  if (std::find(names.begin(), names.end(), name) == names.end()) names.insert(names.begin(), name);
}

void forget_device_names() {
  auto& b = book();
  std::lock_guard g(b.mu);
  b.seen.clear();
}

}  // namespace qb::audio
