#pragma once
// Launch at login: the system side is a plugin (an XDG autostart entry on Linux); these two
// functions are what the rest of the application uses.

#include <optional>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace qb::state {

inline constexpr const char* kAutostartArg = "--autostart";

class LaunchAtLoginPlugin {
 public:
  virtual ~LaunchAtLoginPlugin() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// Brings the system entry in line with `wanted`; returns the state in force afterwards. A refused
// change is logged and, when `failure` is given, its text put there (reset otherwise).
bool apply_launch_at_login(LaunchAtLoginPlugin& plugin, bool wanted, std::optional<std::string>* failure = nullptr);
// True when one argument is exactly "--autostart".
bool launched_at_login(const std::vector<std::string>& argv);

}  // namespace qb::state
