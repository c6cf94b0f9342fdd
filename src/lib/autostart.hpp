#pragma once
// Launch at login through an XDG autostart entry whose command carries "--autostart".

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "error/error.hpp"

namespace qb::app {

inline constexpr const char* kAutostartArg = "--autostart";

class LaunchAtLoginPlugin {
 public:
  virtual ~LaunchAtLoginPlugin() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

// The entry lives in <config home>/autostart/<app id>.desktop and starts `exe` with `args`.
class XdgAutostart final : public LaunchAtLoginPlugin {
 public:
  XdgAutostart(std::filesystem::path exe, std::vector<std::string> args);
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;
  std::filesystem::path entry_path() const;

 private:
  std::filesystem::path exe_;
  std::vector<std::string> args_;
};

// Brings the system entry in line with `wanted`; returns the state in force afterwards.
bool apply_launch_at_login(LaunchAtLoginPlugin& plugin, bool wanted);
// True when one argument is exactly "--autostart".
bool launched_at_login(const std::vector<std::string>& argv);

// One argument quoted for a desktop entry's Exec key.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace qb::app
