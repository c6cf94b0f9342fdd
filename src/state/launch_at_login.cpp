/*
 * Compares the plugin's launch-at-login entry with the wanted state, changes it if needed and
 * reports what the plugin then says.
 */
#include "state/launch_at_login.hpp"

#include "log/log.hpp"

namespace qb::state {

bool apply_launch_at_login(LaunchAtLoginPlugin& plugin, bool wanted, std::optional<std::string>* failure) {
  if (failure) failure->reset();
  auto now = plugin.is_enabled();
  // A failed read also leads to an attempt, since the entry may differ.
  if (!now || *now != wanted) {
    Status r = wanted ? plugin.enable() : plugin.disable();
    if (!r) {
      log::error("", "launch at login ({}): {}", wanted ? "true" : "false", r.error().display());
      if (failure) *failure = r.error().display();
    }
  }
  // Read again after a refusal too; an unreadable state counts as false.
  auto after = plugin.is_enabled();
  return after ? *after : false;
}

bool launched_at_login(const std::vector<std::string>& argv) {
  for (const auto& a : argv)
    if (a == kAutostartArg) return true;
  return false;
}

}  // namespace qb::state
